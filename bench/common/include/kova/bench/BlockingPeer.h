// The plain blocking way of talking to an echoing peer, the reference a benchmark compares
// with: one trip writes a block to a descriptor (a tty, a socket) and reads until as many bytes
// came back. Owns the descriptor. For benchmark programs only.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <vector>

namespace kova::bench {

class BlockingPeer {
  public:
    BlockingPeer(int fd, std::size_t block) : fd_(fd), out_(block, 'e'), in_(block) {}
    ~BlockingPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockingPeer(const BlockingPeer&) = delete;
    BlockingPeer& operator=(const BlockingPeer&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool operator()() {
        const auto size = static_cast<ssize_t>(out_.size());
        if (::write(fd_, out_.data(), out_.size()) != size) return false;
        for (std::size_t got = 0; got < in_.size();) {
            const ssize_t n = ::read(fd_, in_.data() + got, in_.size() - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::vector<char> out_;
    std::vector<char> in_;
};

}  // namespace kova::bench
