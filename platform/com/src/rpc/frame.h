// The frame format of the marshalling protocol (see docs/component-runtime.md): a fixed
// 24-byte header, little-endian, then a payload. Internal.
#pragma once

#include <cstdint>
#include <cstring>

namespace kova::com::rpc {

inline constexpr std::uint32_t kMaxFrameBytes = 16u << 20;  // larger frames close the connection
inline constexpr std::size_t kHeaderBytes = 24;
inline constexpr std::uint32_t kMagic = 0x4D4F434Bu;  // "KCOM" in little-endian order
inline constexpr std::uint16_t kVersion = 1;

enum class FrameKind : std::uint8_t {
    Hello = 1,    // first frame of a client: magic, version
    Request = 2,  // a call: payload = interface IID, then the arguments
    Reply = 3,    // the answer to a request: value = HRESULT, payload = [out] values
    Release = 4,  // one-way: the sender drops `value` references to object `objectId`
};

enum : std::uint8_t { kReplyHasOuts = 0x01 };

struct FrameHeader {
    std::uint32_t length = 0;  // bytes after this field: 20 + payload
    FrameKind kind = FrameKind::Hello;
    std::uint8_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t callId = 0;
    std::uint64_t objectId = 0;
    std::int32_t value = 0;

    void encode(std::uint8_t* out) const {
        std::memcpy(out + 0, &length, 4);
        out[4] = static_cast<std::uint8_t>(kind);
        out[5] = flags;
        std::memcpy(out + 6, &method, 2);
        std::memcpy(out + 8, &callId, 4);
        std::memcpy(out + 12, &objectId, 8);
        std::memcpy(out + 20, &value, 4);
    }
    static FrameHeader decode(const std::uint8_t* in) {
        FrameHeader h;
        std::memcpy(&h.length, in + 0, 4);
        h.kind = static_cast<FrameKind>(in[4]);
        h.flags = in[5];
        std::memcpy(&h.method, in + 6, 2);
        std::memcpy(&h.callId, in + 8, 4);
        std::memcpy(&h.objectId, in + 12, 8);
        std::memcpy(&h.value, in + 20, 4);
        return h;
    }
};

// Methods of the control object (object id 0), which every connection offers.
enum class ControlMethod : std::uint16_t {
    CreateInstance = 1,  // clsid, iid -> reference
    GetClassObject = 2,  // clsid, iid -> reference
    QueryInterface = 3,  // object id, iid -> HRESULT only
};

}  // namespace kova::com::rpc
