// Memory in its own anonymous mapping: it grows with mremap (no copy) and asks for transparent
// huge pages, so filling a large buffer costs few page faults. Untouched capacity is address
// space only (text converted from a UTF-16 file reserves its largest size this way).
#pragma once

#include <cstddef>
#include <new>

namespace tailscope {

class MappedBytes {
  public:
    MappedBytes() = default;
    ~MappedBytes();
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Makes room for at least `bytes`; throws std::bad_alloc when the system refuses.
    void reserve(std::size_t bytes);
    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

  private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tailscope
