// A growable array of trivially copyable elements in its own anonymous mapping: it grows with
// mremap (no copy) and asks for transparent huge pages, so filling a gigabyte of file records
// costs few page faults. Untouched capacity is address space only. Not shared between threads.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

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

template <typename T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    void reserve(std::size_t n) { bytes_.reserve(n * sizeof(T)); }
    void push_back(const T& v) {
        if ((size_ + 1) * sizeof(T) > bytes_.capacity()) grow(sizeof(T));
        reinterpret_cast<T*>(bytes_.data())[size_++] = v;
    }
    // Appends raw elements (for text).
    void append(const T* p, std::size_t n) {
        if ((size_ + n) * sizeof(T) > bytes_.capacity()) grow(n * sizeof(T));
        __builtin_memcpy(reinterpret_cast<T*>(bytes_.data()) + size_, p, n * sizeof(T));
        size_ += n;
    }
    const T& operator[](std::size_t i) const {
        return reinterpret_cast<const T*>(bytes_.data())[i];
    }
    const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }
    std::size_t size() const { return size_; }
    // Bytes in use; the pages behind the unused capacity are never touched.
    std::size_t usedBytes() const { return size_ * sizeof(T); }

  private:
    void grow(std::size_t extra) {
        std::size_t want = bytes_.capacity() * 2;
        if (want < size_ * sizeof(T) + extra) want = size_ * sizeof(T) + extra;
        if (want < (std::size_t{1} << 16)) want = std::size_t{1} << 16;
        bytes_.reserve(want);
    }
    MappedBytes bytes_;
    std::size_t size_ = 0;
};

}  // namespace tailscope
