// The byte-level codec of the marshalling protocol: little-endian integers, byte blocks with
// their length, BSTR as UTF-16, tagged VARIANTs and references to objects. A Reader never reads
// past its input: any malformed or truncated value marks it failed, and the connection that
// delivered it is closed. The framing around these values is described in
// docs/component-runtime.md.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "kova/com/variant.h"

namespace kova::com::wire {

class Writer;
class Reader;

// What turns interface pointers into object references and back; one per connection.
class MarshalContext {
  public:
    // Writes a reference to `object` (as interface `iid`); null writes the null reference.
    virtual HRESULT writeRef(Writer& w, IUnknown* object, const IID& iid) = 0;
    // Reads a reference and hands out the interface it names with a reference added (null for
    // the null reference) together with that interface's IID.
    virtual HRESULT readRef(Reader& r, IUnknown** out, IID* iid) = 0;

  protected:
    ~MarshalContext() = default;
};

// Nesting limit of VARIANTs inside arrays of VARIANTs.
inline constexpr int kMaxVariantDepth = 8;

class Writer {
  public:
    explicit Writer(MarshalContext* context = nullptr) : context_(context) {}

    template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) void scalar(T value) {
        static_assert(std::endian::native == std::endian::little, "the wire is little-endian");
        bytes(&value, sizeof value);
    }
    void u8(std::uint8_t v) { scalar(v); }
    void u16(std::uint16_t v) { scalar(v); }
    void u32(std::uint32_t v) { scalar(v); }
    void u64(std::uint64_t v) { scalar(v); }
    void bytes(const void* data, std::size_t n) {
        if (n == 0) return;
        // Most messages are small: one allocation of this size takes a whole one.
        if (buffer_.capacity() == 0) buffer_.reserve(std::max<std::size_t>(n, 256));
        const std::size_t old = buffer_.size();
        buffer_.resize(old + n);
        std::memcpy(buffer_.data() + old, data, n);
    }
    void guid(const GUID& g) { bytes(&g, sizeof g); }
    void bstr(BSTR s);  // u32 character count (0xFFFFFFFF for null), then UTF-16 units
    HRESULT variant(const VARIANT& v, int depth = 0);
    HRESULT ref(IUnknown* object, const IID& iid);

    // Records a failure that makes the whole message unusable (the first one is kept).
    void fail(HRESULT hr) {
        if (SUCCEEDED(error_)) error_ = hr;
    }
    HRESULT error() const noexcept { return error_; }
    std::vector<std::uint8_t>& buffer() noexcept { return buffer_; }
    MarshalContext* context() const noexcept { return context_; }

  private:
    std::vector<std::uint8_t> buffer_;
    MarshalContext* context_;
    HRESULT error_ = S_OK;
};

class Reader {
  public:
    Reader(std::span<const std::uint8_t> data, MarshalContext* context = nullptr)
        : data_(data), context_(context) {}

    template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) bool scalar(T* out) {
        return bytes(out, sizeof *out);
    }
    bool u8(std::uint8_t* v) { return scalar(v); }
    bool u16(std::uint16_t* v) { return scalar(v); }
    bool u32(std::uint32_t* v) { return scalar(v); }
    bool u64(std::uint64_t* v) { return scalar(v); }
    bool bytes(void* out, std::size_t n) {
        const std::uint8_t* p = take(n);
        if (!p) return false;
        if (n) std::memcpy(out, p, n);
        return true;
    }
    // A view of the next n bytes, valid while the input lives.
    const std::uint8_t* take(std::size_t n) {
        if (failed_ || n > data_.size() - pos_) {
            failed_ = true;
            return nullptr;
        }
        const std::uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }
    bool guid(GUID* g) { return bytes(g, sizeof *g); }
    bool bstr(BSTR* owned);                       // *owned receives a new string or null
    bool variant(VARIANT* owned, int depth = 0);  // *owned must be empty; receives the value
    HRESULT ref(const IID& wanted, void** out);   // QueryInterface'd to `wanted`

    // An element count that the remaining input could hold at `minSize` bytes per element.
    bool count(std::uint32_t* n, std::size_t minSize) {
        if (!u32(n)) return false;
        if (minSize && *n > remaining() / minSize) failed_ = true;
        return !failed_;
    }

    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool failed() const noexcept { return failed_; }
    void fail() noexcept { failed_ = true; }
    MarshalContext* context() const noexcept { return context_; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    MarshalContext* context_;
};

}  // namespace kova::com::wire
