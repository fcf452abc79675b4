// The reference the device benchmarks compare with: a write-then-read of one block with plain
// blocking write() and read() on a descriptor it owns (a pseudo-terminal, a connected socket).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace kova::bench {

template <std::uint32_t Block>
class BlockingTrip {
  public:
    explicit BlockingTrip(int fd) : m_fd(fd) { std::fill(std::begin(m_out), std::end(m_out), 'e'); }
    ~BlockingTrip() {
        if (m_fd >= 0) ::close(m_fd);
    }
    BlockingTrip(const BlockingTrip&) = delete;
    BlockingTrip& operator=(const BlockingTrip&) = delete;

    bool valid() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    bool operator()() {
        if (::write(m_fd, m_out, Block) != Block) return false;
        for (std::uint32_t got = 0; got < Block;) {
            const ssize_t n = ::read(m_fd, m_in + got, Block - got);
            if (n <= 0) return false;
            got += static_cast<std::uint32_t>(n);
        }
        return true;
    }

  private:
    int m_fd;
    char m_out[Block];
    char m_in[Block];
};

}  // namespace kova::bench
