// The client interface of the device communication server: IComm (one device link per Comm
// object), the outgoing ICommEvents, the identifiers of the Comm class and its type library, the
// link records, and what makes both interfaces callable across processes (method tables and
// proxies). A client includes this header, creates "Linkhost.Comm.1" through the component
// runtime, configures the link with InitComm or InitComm2 and then sends and receives.
//
// pcExtern of a record travels as a string. A record the server fills (GetDefaultCommConfig,
// GetCurrentCfg and their "2" forms) comes back with pcExtern allocated with std::malloc, or
// null: FreeCommCfg releases it. For the [in,out] GetDefaultCommConfig calls, pass a record whose
// pcExtern is null or allocated with std::malloc: its old value is released.
#pragma once

#include <cstdlib>

#include "kova/com/connection_point.h"
#include "kova/com/marshal.h"
#include "linkhost/device/CommConfig.h"

namespace linkhost {

using kova::com::HRESULT;
using kova::com::LONG;
using kova::com::VARIANT;

inline constexpr kova::com::CLSID CLSID_Comm =
    kova::com::guid("AACE09FA-D9C1-4744-8838-4C874E2EFD54");
inline constexpr kova::com::GUID LIBID_LINKHOSTLib =
    kova::com::guid("82F8DE1B-4BCA-4672-9490-BF66D52D112D");
inline constexpr kova::com::GUID APPID_Linkhost =
    kova::com::guid("417AAB25-4542-4C81-9EC2-2E0F00D8BF13");
inline constexpr char kCommProgId[] = "Linkhost.Comm.1";
inline constexpr char kCommVersionIndependentProgId[] = "Linkhost.Comm";
inline constexpr char kCommDescription[] = "Comm Class";
inline constexpr char kTypeLibHelpString[] = "Linkhost 1.0 Type Library";

// "ICommEvents Interface": unasked data of the link, raised on the device's worker thread.
struct ICommEvents : kova::com::IUnknown {
    static constexpr kova::com::IID iid = kova::com::guid("86C6DFE0-19BC-475F-B5C6-C1945BD94BDD");

    // Never raised by this server; part of the interface for its clients.
    virtual HRESULT OnError(int p_iErrCode, char* p_pcError) = 0;
    // S_OK takes the block; any other result leaves it for RecvData (when no sink takes it).
    // *p_pbRemove is collected and has no effect.
    virtual HRESULT OnDataReceived(int p_iLen, unsigned char* p_pbData, char* p_pbRemove) = 0;

  protected:
    ~ICommEvents() = default;
};

// "IComm Interface": one device link. Every method returns S_OK, E_POINTER (no link configured,
// or a null record) or E_FAIL; the device's own codes are in the server's trace file.
struct IComm : kova::com::IUnknown {
    static constexpr kova::com::IID iid = kova::com::guid("544CD288-1E36-4C39-B0F5-AA4FE0680188");

    virtual HRESULT GetDefaultCommConfig(tCommCfg* p_psCommCfg) = 0;
    virtual HRESULT GetCurrentCfg(tCommCfg* p_psCommCfg, char* p_pbEnableEvents) = 0;
    virtual HRESULT InitComm(tCommCfg p_sCommCfg, char p_bEnableEvents) = 0;
    virtual HRESULT CloseComm() = 0;
    virtual HRESULT EnableEvents(char p_bEnableEvents) = 0;
    virtual HRESULT GetEventsEnable(char* p_pbEnableEvents) = 0;
    // Waits up to 10,000 ms; *p_plIden identifies the request for CancelSendData.
    virtual HRESULT SendData(int p_iLen, unsigned char* p_pbData, LONG* p_plIden) = 0;
    // A time-out of -1 waits without limit.
    virtual HRESULT RecvData(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData,
                             int p_iTimeOut = -1) = 0;
    virtual HRESULT CancelSendData(LONG p_lIden, char* p_pbRet) = 0;
    virtual HRESULT CancelRecvData() = 0;
    // Type 1: p_varIn is an escape function (1 SETXOFF ... 9 CLRBREAK) for the PC serial port.
    virtual HRESULT ExtendComm(int p_iExtendType, VARIANT p_varIn, VARIANT* p_varOut) = 0;
    // With p_bExclusive the exclusive section is entered first and stays held after the call.
    virtual HRESULT SendAndRecvData(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                                    int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut = -1,
                                    char p_bExclusive = 0) = 0;
    virtual HRESULT ClearRecvBuf() = 0;
    virtual HRESULT EnterExclusiveSend(int p_iTimeOut) = 0;
    virtual HRESULT ReleaseExclusive() = 0;
    virtual HRESULT GetDefaultCommConfig2(tCommCfg2* p_psCommCfg) = 0;
    virtual HRESULT GetCurrentCfg2(tCommCfg2* p_psCommCfg, char* p_pbEnableEvents) = 0;
    virtual HRESULT InitComm2(tCommCfg2 p_sCommCfg, char p_bEnableEvents) = 0;
    virtual HRESULT SendData2(int p_iLen, unsigned char* p_pbData, LONG* p_plIden,
                              short p_shPipe = 1) = 0;
    virtual HRESULT RecvData2(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData,
                              int p_iTimeOut = -1, short p_shPipe = 0) = 0;
    virtual HRESULT SendAndRecvData2(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                                     int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut = -1,
                                     short p_shSendPipe = 1, short p_shRecvPipe = 0,
                                     char p_bExclusive = 0) = 0;
    virtual HRESULT ClearRecvBuf2(short p_shPipe = -1) = 0;
    virtual HRESULT EnterExclusiveSend2(int p_iTimeOut, short p_shPipe) = 0;
    virtual HRESULT ReleaseExclusive2(short p_shPipe) = 0;

  protected:
    ~IComm() = default;
};

// Releases the pcExtern of a record the server filled (see the top of this file).
template <class Record>
void FreeCommCfg(Record& record) noexcept {
    std::free(record.pcExtern);
    record.pcExtern = nullptr;
}

}  // namespace linkhost

namespace kova::com {

namespace detail {
// The fixed part of a link record as its bytes, then pcExtern as a string: u8 present, u32
// length, the bytes. The string read is always terminated, whatever the sender's carried.
template <class Record>
struct CommCfgCodec {
    static constexpr std::size_t kFixed = offsetof(Record, pcExtern);
    static void write(wire::Writer& w, const Record& v) {
        w.bytes(&v, kFixed);
        w.u8(v.pcExtern != nullptr);
        if (!v.pcExtern) return;
        const std::size_t n = std::char_traits<char>::length(v.pcExtern);
        w.u32(static_cast<std::uint32_t>(n));
        w.bytes(v.pcExtern, n);
    }
    static bool read(wire::Reader& r, Record& v) {
        v.pcExtern = nullptr;
        if (!r.bytes(&v, kFixed)) return false;
        std::uint8_t present = 0;
        if (!r.u8(&present) || present > 1) {
            r.fail();
            return false;
        }
        if (!present) return true;
        std::uint32_t n = 0;
        if (!r.count(&n, 1)) return false;
        const std::uint8_t* p = r.take(n);
        if (!p) return false;
        auto* text = static_cast<char*>(std::malloc(std::size_t{n} + 1));
        if (!text) {
            r.fail();
            return false;
        }
        std::memcpy(text, p, n);
        text[n] = '\0';
        v.pcExtern = text;
        return true;
    }
    static void release(Record& v) noexcept { linkhost::FreeCommCfg(v); }
    static constexpr bool kRaw = false;
};
}  // namespace detail

template <>
struct RecordCodec<linkhost::tCommCfg> : detail::CommCfgCodec<linkhost::tCommCfg> {};
template <>
struct RecordCodec<linkhost::tCommCfg2> : detail::CommCfgCodec<linkhost::tCommCfg2> {};

template <>
struct Marshal<linkhost::ICommEvents>
    : marshal::MethodTable<
          linkhost::ICommEvents,
          marshal::Method<&linkhost::ICommEvents::OnError, marshal::In, marshal::InString>,
          marshal::Method<&linkhost::ICommEvents::OnDataReceived, marshal::In, marshal::InArray<0>,
                          marshal::Out>> {};

template <>
struct Marshal<linkhost::IComm>
    : marshal::MethodTable<
          linkhost::IComm, marshal::Method<&linkhost::IComm::GetDefaultCommConfig, marshal::InOut>,
          marshal::Method<&linkhost::IComm::GetCurrentCfg, marshal::Out, marshal::Out>,
          marshal::Method<&linkhost::IComm::InitComm>, marshal::Method<&linkhost::IComm::CloseComm>,
          marshal::Method<&linkhost::IComm::EnableEvents>,
          marshal::Method<&linkhost::IComm::GetEventsEnable, marshal::Out>,
          marshal::Method<&linkhost::IComm::SendData, marshal::In, marshal::InArray<0>,
                          marshal::Out>,
          marshal::Method<&linkhost::IComm::RecvData, marshal::In, marshal::Out,
                          marshal::OutArray<0, 1>, marshal::In>,
          marshal::Method<&linkhost::IComm::CancelSendData, marshal::In, marshal::Out>,
          marshal::Method<&linkhost::IComm::CancelRecvData>,
          marshal::Method<&linkhost::IComm::ExtendComm, marshal::In, marshal::In, marshal::Out>,
          marshal::Method<&linkhost::IComm::SendAndRecvData, marshal::In, marshal::InArray<0>,
                          marshal::In, marshal::Out, marshal::OutArray<2, 3>, marshal::In,
                          marshal::In>,
          marshal::Method<&linkhost::IComm::ClearRecvBuf>,
          marshal::Method<&linkhost::IComm::EnterExclusiveSend>,
          marshal::Method<&linkhost::IComm::ReleaseExclusive>,
          marshal::Method<&linkhost::IComm::GetDefaultCommConfig2, marshal::InOut>,
          marshal::Method<&linkhost::IComm::GetCurrentCfg2, marshal::Out, marshal::Out>,
          marshal::Method<&linkhost::IComm::InitComm2>,
          marshal::Method<&linkhost::IComm::SendData2, marshal::In, marshal::InArray<0>,
                          marshal::Out, marshal::In>,
          marshal::Method<&linkhost::IComm::RecvData2, marshal::In, marshal::Out,
                          marshal::OutArray<0, 1>, marshal::In, marshal::In>,
          marshal::Method<&linkhost::IComm::SendAndRecvData2, marshal::In, marshal::InArray<0>,
                          marshal::In, marshal::Out, marshal::OutArray<2, 3>, marshal::In,
                          marshal::In, marshal::In, marshal::In>,
          marshal::Method<&linkhost::IComm::ClearRecvBuf2>,
          marshal::Method<&linkhost::IComm::EnterExclusiveSend2>,
          marshal::Method<&linkhost::IComm::ReleaseExclusive2>> {};

}  // namespace kova::com

namespace linkhost {

// The client side of ICommEvents in the server (calls go back to the client's sink).
class CommEventsProxy final : public kova::com::InterfaceProxy<ICommEvents> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT OnError(int code, char* text) override {
        return call<&ICommEvents::OnError>(code, text);
    }
    HRESULT OnDataReceived(int len, unsigned char* data, char* remove) override {
        return call<&ICommEvents::OnDataReceived>(len, data, remove);
    }
};

// The client side of IComm in another process than the server.
class CommProxy final : public kova::com::InterfaceProxy<IComm> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetDefaultCommConfig(tCommCfg* cfg) override {
        return call<&IComm::GetDefaultCommConfig>(cfg);
    }
    HRESULT GetCurrentCfg(tCommCfg* cfg, char* events) override {
        return call<&IComm::GetCurrentCfg>(cfg, events);
    }
    HRESULT InitComm(tCommCfg cfg, char events) override {
        return call<&IComm::InitComm>(cfg, events);
    }
    HRESULT CloseComm() override { return call<&IComm::CloseComm>(); }
    HRESULT EnableEvents(char events) override { return call<&IComm::EnableEvents>(events); }
    HRESULT GetEventsEnable(char* events) override { return call<&IComm::GetEventsEnable>(events); }
    HRESULT SendData(int len, unsigned char* data, LONG* iden) override {
        return call<&IComm::SendData>(len, data, iden);
    }
    HRESULT RecvData(int len, int* got, unsigned char* data, int timeout) override {
        return call<&IComm::RecvData>(len, got, data, timeout);
    }
    HRESULT CancelSendData(LONG iden, char* ret) override {
        return call<&IComm::CancelSendData>(iden, ret);
    }
    HRESULT CancelRecvData() override { return call<&IComm::CancelRecvData>(); }
    HRESULT ExtendComm(int type, VARIANT in, VARIANT* out) override {
        return call<&IComm::ExtendComm>(type, in, out);
    }
    HRESULT SendAndRecvData(int sendLen, unsigned char* send, int maxLen, int* got,
                            unsigned char* data, int timeout, char exclusive) override {
        return call<&IComm::SendAndRecvData>(sendLen, send, maxLen, got, data, timeout, exclusive);
    }
    HRESULT ClearRecvBuf() override { return call<&IComm::ClearRecvBuf>(); }
    HRESULT EnterExclusiveSend(int timeout) override {
        return call<&IComm::EnterExclusiveSend>(timeout);
    }
    HRESULT ReleaseExclusive() override { return call<&IComm::ReleaseExclusive>(); }
    HRESULT GetDefaultCommConfig2(tCommCfg2* cfg) override {
        return call<&IComm::GetDefaultCommConfig2>(cfg);
    }
    HRESULT GetCurrentCfg2(tCommCfg2* cfg, char* events) override {
        return call<&IComm::GetCurrentCfg2>(cfg, events);
    }
    HRESULT InitComm2(tCommCfg2 cfg, char events) override {
        return call<&IComm::InitComm2>(cfg, events);
    }
    HRESULT SendData2(int len, unsigned char* data, LONG* iden, short pipe) override {
        return call<&IComm::SendData2>(len, data, iden, pipe);
    }
    HRESULT RecvData2(int len, int* got, unsigned char* data, int timeout, short pipe) override {
        return call<&IComm::RecvData2>(len, got, data, timeout, pipe);
    }
    HRESULT SendAndRecvData2(int sendLen, unsigned char* send, int maxLen, int* got,
                             unsigned char* data, int timeout, short sendPipe, short recvPipe,
                             char exclusive) override {
        return call<&IComm::SendAndRecvData2>(sendLen, send, maxLen, got, data, timeout, sendPipe,
                                              recvPipe, exclusive);
    }
    HRESULT ClearRecvBuf2(short pipe) override { return call<&IComm::ClearRecvBuf2>(pipe); }
    HRESULT EnterExclusiveSend2(int timeout, short pipe) override {
        return call<&IComm::EnterExclusiveSend2>(timeout, pipe);
    }
    HRESULT ReleaseExclusive2(short pipe) override { return call<&IComm::ReleaseExclusive2>(pipe); }
};

// Make both interfaces remotable in every program that includes this header.
inline const bool kCommEventsInterfaceRegistered =
    kova::com::registerInterface<ICommEvents, CommEventsProxy>("ICommEvents");
inline const bool kCommInterfaceRegistered =
    kova::com::registerInterface<IComm, CommProxy>("IComm");

}  // namespace linkhost
