// libFuzzer target of the marshalling protocol's value reader: the payload of a frame from a peer
// is a run of tagged values (VARIANTs, BSTRs, counts). Whatever the bytes, the reader must stay
// inside its input, and every value it accepts must survive a write and a second read unchanged
// (the second encoding equals the first).
//
// Input: the first 24 bytes are a frame header (decoded and encoded back, which must give the same
// bytes); the rest is read as VARIANTs until the reader fails or the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "../src/rpc/frame.h"
#include "kova/com/variant.h"
#include "kova/com/wire.h"

namespace {

namespace wire = kova::com::wire;
using kova::com::VARIANT;

// The bytes `value` encodes to; aborts when a value the reader made cannot be written.
std::vector<std::uint8_t> encode(const VARIANT& value) {
    wire::Writer writer;
    if (kova::com::FAILED(writer.variant(value)) || kova::com::FAILED(writer.error())) std::abort();
    return std::move(writer.buffer());
}

void checkHeader(const std::uint8_t* data) {
    const auto header = kova::com::rpc::FrameHeader::decode(data);
    std::uint8_t again[kova::com::rpc::kHeaderBytes];
    header.encode(again);
    if (std::memcmp(again, data, sizeof again) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kova::com::rpc::kHeaderBytes) return 0;
    checkHeader(data);
    wire::Reader reader(std::span<const std::uint8_t>(data + kova::com::rpc::kHeaderBytes,
                                                      size - kova::com::rpc::kHeaderBytes));
    while (reader.remaining() > 0) {
        const std::size_t before = reader.remaining();
        VARIANT value;
        kova::com::variantInit(&value);
        if (!reader.variant(&value)) {
            kova::com::variantClear(&value);
            break;
        }
        if (reader.remaining() >= before) std::abort();  // a value that took no bytes
        const std::vector<std::uint8_t> first = encode(value);
        VARIANT copy;
        kova::com::variantInit(&copy);
        wire::Reader again(first);
        if (!again.variant(&copy) || again.remaining() != 0) std::abort();
        if (encode(copy) != first) std::abort();
        kova::com::variantClear(&copy);
        kova::com::variantClear(&value);
    }
    return 0;
}
