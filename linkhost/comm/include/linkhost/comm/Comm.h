// Comm: the component object a client creates for one device link. It holds no I/O logic: it
// picks and holds the shared device object for the configured link kind (DeviceFactory.h),
// forwards each IComm call to it as a request, turns the device's Win32 codes into HRESULTs and
// raises ICommEvents for unasked data the device offers it.
//
// Thread-safe; calls may arrive concurrently on several RPC threads. Locks, in this order:
//   ConfigurationLock()  process-wide: GetDefaultCommConfig(2), InitComm(2), CloseComm;
//   m_listenLock   per object: the events flag with the device's listener set (so a closing
//                  link never leaves the object behind as a listener);
//   m_lock         per object, recursive: m_pDeviceObject, m_commKind, m_cfg, m_link and the
//                  sinks while they are called (the device's worker calls in holding its device
//                  lock, so nothing here calls the device while holding m_lock);
// then the device's own locks. m_cfg2 is the scratch record of the configuration calls, guarded
// by the configuration lock. A sink must not reconfigure or close its link from inside
// OnDataReceived: the device's worker is waiting for that very call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kova/com/connection_point.h"
#include "kova/com/object.h"
#include "linkhost/IComm.h"
#include "linkhost/comm/DeviceFactory.h"
#include "linkhost/device/Requester.h"

namespace linkhost {

// Serialises the configuration calls of every Comm object of the process.
std::recursive_mutex& ConfigurationLock();

class Comm : public kova::com::ComObject<Comm, IComm, kova::com::ConnectionPointContainer>,
             public CRequester {
  public:
    static constexpr std::uint32_t kSendTimeoutMs = 10000;

    Comm();
    ~Comm() override;

    // Counted here as well, so that references held only by calls still running (their client
    // has gone) can be told apart: those calls are then cancelled.
    kova::com::ULONG AddRef() override;
    kova::com::ULONG Release() override;

    HRESULT GetDefaultCommConfig(tCommCfg* p_psCommCfg) override;
    HRESULT GetCurrentCfg(tCommCfg* p_psCommCfg, char* p_pbEnableEvents) override;
    HRESULT InitComm(tCommCfg p_sCommCfg, char p_bEnableEvents) override;
    HRESULT CloseComm() override;
    HRESULT EnableEvents(char p_bEnableEvents) override;
    HRESULT GetEventsEnable(char* p_pbEnableEvents) override;
    HRESULT SendData(int p_iLen, unsigned char* p_pbData, LONG* p_plIden) override;
    HRESULT RecvData(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData,
                     int p_iTimeOut) override;
    HRESULT CancelSendData(LONG p_lIden, char* p_pbRet) override;
    HRESULT CancelRecvData() override;
    HRESULT ExtendComm(int p_iExtendType, VARIANT p_varIn, VARIANT* p_varOut) override;
    HRESULT SendAndRecvData(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                            int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                            char p_bExclusive) override;
    HRESULT ClearRecvBuf() override;
    HRESULT EnterExclusiveSend(int p_iTimeOut) override;
    HRESULT ReleaseExclusive() override;
    HRESULT GetDefaultCommConfig2(tCommCfg2* p_psCommCfg) override;
    HRESULT GetCurrentCfg2(tCommCfg2* p_psCommCfg, char* p_pbEnableEvents) override;
    HRESULT InitComm2(tCommCfg2 p_sCommCfg, char p_bEnableEvents) override;
    HRESULT SendData2(int p_iLen, unsigned char* p_pbData, LONG* p_plIden, short p_shPipe) override;
    HRESULT RecvData2(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                      short p_shPipe) override;
    HRESULT SendAndRecvData2(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                             int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                             short p_shSendPipe, short p_shRecvPipe, char p_bExclusive) override;
    HRESULT ClearRecvBuf2(short p_shPipe) override;
    HRESULT EnterExclusiveSend2(int p_iTimeOut, short p_shPipe) override;
    HRESULT ReleaseExclusive2(short p_shPipe) override;

    // CRequester: raises OnDataReceived on every sink in connection order; true when one took
    // the block (returned S_OK). Runs on the device's worker thread.
    bool FireDataReceived(std::int32_t length, const unsigned char* data, char* remove) override;
    // Raises OnError on each sink in connection order until one fails.
    HRESULT FireError(int code, const char* text);

  private:
    // The kinds a data method accepts, as a bit per eCommType value.
    enum KindMask : unsigned { kSerialKinds = 0b0110, kLinkKinds = 0b10110, kAllKinds = ~0u };
    class DataCall;
    struct Send;
    struct Receive;
    struct Configuration;

    // A counted copy of the device for a data method, with the kind check. On failure *hr
    // holds the result and the report (if any) is written.
    DeviceRef TakeDevice(const char* method, bool reportMissing, unsigned kinds,
                         const char* refusal, HRESULT* hr);
    HRESULT SendBlock(const char* method, const char* refusal, int length, unsigned char* data,
                      LONG* identifier, std::int32_t pipe);
    HRESULT ReceiveBlock(const char* method, const char* refusal, int length, int* received,
                         unsigned char* data, int timeout, std::int32_t pipe);
    HRESULT Exchange(const char* method, const char* refusal, int sendLength, unsigned char* send,
                     int maxLength, int* received, unsigned char* data, int timeout,
                     std::int32_t sendPipe, std::int32_t recvPipe, char exclusive);
    HRESULT EnterSection(const char* method, const char* refusal, int timeout);
    HRESULT LeaveSection(const char* method, const char* refusal);
    HRESULT ClearReceived(std::int32_t pipe);

    // The configuration calls' common part, for either record.
    template <class Record>
    HRESULT DefaultConfig(const char* method, Record* config);
    template <class Record>
    HRESULT Init(const char* method, const Record& config, char enableEvents);
    // Opens the device for `kind`: S_OK with the opened device, or the failure result.
    HRESULT OpenDevice(const char* method, CommType kind, const _UCommInfo2& info,
                       DeviceRef* device);
    HRESULT SetEvents(char enable);
    void CancelOrphanedCalls();

    std::recursive_mutex m_lock;
    std::mutex m_listenLock;
    CDeviceObject* m_pDeviceObject = nullptr;  // m_lock; one counted reference
    std::int32_t m_commKind = 0;               // m_lock
    tCommCfg m_cfg{};                          // m_lock; pcExtern points into m_extern
    std::string m_extern;                      // m_lock
    tCommCfg2 m_link{};  // m_lock; the link of the last InitComm(2), without pcExtern
    tCommCfg2 m_cfg2{};  // configuration lock; pcExtern points into m_extern2
    std::string m_extern2;
    std::atomic<std::int32_t> m_eventsEnabled{0};
    std::atomic<std::int32_t> m_refs{0};
    std::atomic<std::int32_t> m_callsRunning{0};
    std::atomic<bool> m_orphaned{false};
    kova::com::ConnectionPoint<ICommEvents> m_events{this};
};

}  // namespace linkhost
