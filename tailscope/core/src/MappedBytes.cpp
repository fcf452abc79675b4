// The mapping behind MappedBytes: mmap, madvise for huge pages, mremap to grow in place or move
// without copying.
#include "tailscope/MappedBytes.h"

#include <sys/mman.h>

#include <utility>

namespace tailscope {

namespace {
constexpr std::size_t kPage = 4096;
// Rounds up to whole 4096-byte pages: 5000 becomes 8192, and 4096 stays 4096.
std::size_t roundUp(std::size_t n) {
    return (n + kPage - 1) / kPage * kPage;
}
}  // namespace

MappedBytes::~MappedBytes() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

// The moved-from object is left empty (null, capacity 0), so its destructor unmaps nothing.
MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Only grows. The first call maps fresh address space. Later calls remap it, which keeps the
// contents even when the address changes, so pointers into the old data become invalid. Failure
// throws std::bad_alloc and leaves the old mapping in place.
void MappedBytes::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const std::size_t size = roundUp(bytes);
    void* p = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                               : ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, size, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = size;
}

}  // namespace tailscope
