// libFuzzer target for everything that reads bytes from the module: the reply decoders, the
// envelope search, and the serial and USB exchanges fed with arbitrary answers. Besides memory
// safety: no exchange reports more bytes than the buffer it was given holds.
//
// Input: byte 0 places the cut between what the module sends after the request and what it sends
// after the enquiry; the decoders get the whole input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FakeTransport.h"
#include "commands/ReplyDecoder.h"
#include "frame/Frame.h"
#include "link/SerialProtocol.h"
#include "link/UsbProtocol.h"

namespace {

using kova::vr31::Request;
using kova::vr31::test::Bytes;
using kova::vr31::test::FakeTransport;

const Bytes kEnquiry{0x10, 0x05};

// The input, split at its first byte: what the module sends after the request, and after the
// enquiry.
struct Answers {
    Bytes afterRequest;
    Bytes afterEnquiry;
};

// The count an exchange reports must fit the buffer it filled.
void within(std::size_t count, std::size_t capacity) {
    if (count > capacity) std::abort();
}

Answers answers(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const std::size_t cut = 1 + (size > 1 ? data[0] % (size - 1) : 0);
    return {Bytes(data + 1, data + cut), Bytes(data + cut, data + size)};
}

void decoders(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    tRecogniseInfo info;
    std::memset(&info, 0, sizeof info);
    kova::vr31::decodeNoteInfo(bytes, info);
    tCISPara para{};
    kova::vr31::decodeCisPara(bytes, para);
    tReturnData ret{};
    kova::vr31::unpackReply(bytes, ret);
    if (size > 0) kova::vr31::findReplyFrame(bytes, data[0]);
}

void serial(const std::uint8_t* data, std::size_t size) {
    const Answers a = answers(data, size);
    FakeTransport t;
    t.module = [&](FakeTransport& self, const Bytes& written) {
        self.feed(written == kEnquiry ? a.afterEnquiry : a.afterRequest);
    };
    kova::vr31::SerialProtocol p(t);
    std::array<std::uint8_t, 2048> out;
    std::size_t n = 0;
    p.exchange(Request{'Q', {}, 3000, {}}, out, n);
    within(n, out.size());
    std::vector<std::uint8_t> small(300);
    p.exchangeLong(Request{'5', {}, 10000, {}}, small, n);
    within(n, small.size());
    p.exchangeDownload(Request{0x1C, {}, 1000, {}}, std::span(out.data(), 512), n);
    within(n, 512);
    p.waitXonXoff(10);
}

void usb(const std::uint8_t* data, std::size_t size) {
    const Answers a = answers(data, size);
    FakeTransport t;
    t.module = [&](FakeTransport& self, const Bytes& written) {
        const Bytes& answer = written == kEnquiry ? a.afterEnquiry : a.afterRequest;
        for (std::size_t at = 0; at < answer.size(); at += 61)  // odd-sized transfers
            self.feedTransfer(
                Bytes(answer.begin() + static_cast<long>(at),
                      answer.begin() + static_cast<long>(std::min(answer.size(), at + 61))));
    };
    kova::vr31::UsbProtocol p(t);
    std::array<std::uint8_t, 2048> out;
    std::size_t n = 0;
    p.exchange(Request{'A', {}, 2000, {}}, out, n);
    within(n, out.size());
    std::vector<std::uint8_t> small(300);
    p.exchangeLong(Request{'5', {}, 10000, {}}, small, n);
    within(n, small.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decoders(data, size);
    serial(data, size);
    usb(data, size);
    return 0;
}
