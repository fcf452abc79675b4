// The device object's requests: the operations offered to Comm objects, the wait of a queued
// request with its time-out timer, and the running steps (Exec*) of every request kind.
#include "linkhost/device/DeviceObject.h"

#include "linkhost/runtime/Alertable.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
using namespace request;

namespace {
constexpr ErrorCode kUnknownKind = 1;  // ERROR_INVALID_FUNCTION
}

CDeviceObject::CDeviceObject() : m_deviceLock(false), m_sendLock(false), m_worker(*this) {}

CDeviceObject::~CDeviceObject() {
    StopWorker();
}

// --- Operations offered to Comm objects. ---

bool CDeviceObject::open(CRequester* requester) {
    ErrorCode error;
    CPacket* r = request::New(this, kOpen, requester, nullptr, 0, kNoTimeout, 0, &error);
    if (r == nullptr) return false;
    const ErrorCode result = ExecOpen(r);
    r->Release();
    return result == err::kSuccess;
}

void CDeviceObject::close(CRequester* requester) {
    ErrorCode error;
    CPacket* r = request::New(this, kClose, requester, nullptr, 0, kNoTimeout, 0, &error);
    if (r == nullptr) return;
    ExecClose(r);
    r->Release();
}

ErrorCode CDeviceObject::Write(CRequester* requester, const void* data, std::uint32_t length,
                               std::uint32_t* transferred, std::uint32_t timeoutMs,
                               std::int32_t pipe, std::int32_t* identifier) {
    if (transferred) *transferred = 0;
    if (data == nullptr) return err::kInvalidParameter;
    if (GetLineState() == kLineRemoved) return err::kFileNotFound;
    if (length == 0) return err::kSuccess;
    ErrorCode error;
    CPacket* r = request::New(this, kWrite, requester, const_cast<void*>(data), length, timeoutMs,
                              pipe, &error);
    if (r == nullptr) return error;
    if (identifier) *identifier = static_cast<std::int32_t>(IdOf(*r));
    const ErrorCode result = Submit(r, m_queue.TryStartWrite(r));
    if (transferred) *transferred = r->m_transferred;
    r->Release();
    return result;
}

ErrorCode CDeviceObject::Read(CRequester* requester, void* buffer, std::uint32_t length,
                              std::uint32_t* received, std::uint32_t timeoutMs, std::int32_t pipe) {
    if (received == nullptr || buffer == nullptr) return err::kInvalidParameter;
    *received = 0;
    if (GetLineState() == kLineRemoved) return err::kFileNotFound;
    if (length == 0) return err::kSuccess;
    if (timeoutMs != 0 && timeoutMs < kMinReadTimeout) timeoutMs = kMinReadTimeout;
    ErrorCode error;
    CPacket* r = request::New(this, kRead, requester, buffer, length, timeoutMs, pipe, &error);
    if (r == nullptr) return error;
    const ErrorCode result = Submit(r, m_queue.TryStartRead(r));
    *received = r->m_transferred;
    r->Release();
    return result;
}

ErrorCode CDeviceObject::ClearRecv(CRequester* requester, std::int32_t pipe) {
    ErrorCode error;
    CPacket* r = request::New(this, kClear, requester, nullptr, 0, kNoTimeout, pipe, &error);
    if (r == nullptr) return error;
    const ErrorCode result = ExecClear(r);
    r->Release();
    return result;
}

bool CDeviceObject::EnterExclusive(CRequester* requester, std::uint32_t timeoutMs) {
    ErrorCode error;
    CPacket* r = request::New(this, kEnterExclusive, requester, nullptr, 0, timeoutMs, 0, &error);
    if (r == nullptr) return false;
    const ErrorCode result = Submit(r, m_queue.TryStartEnterExclusive(r));
    r->Release();
    return result == err::kSuccess;
}

bool CDeviceObject::ReleaseExclusive(CRequester* requester) {
    ErrorCode error;
    CPacket* r =
        request::New(this, kReleaseExclusive, requester, nullptr, 0, kNoTimeout, 0, &error);
    if (r == nullptr) return false;
    const ErrorCode result = Submit(r, m_queue.TryStartReleaseExclusive(r));
    r->Release();
    return result == err::kSuccess;
}

std::int32_t CDeviceObject::CancelRequests(CRequester* requester, std::int32_t identifier) {
    m_queue.CancelRequests(requester, static_cast<std::uint32_t>(identifier));
    return 1;
}

// --- Starting and waiting. ---

// 0 from the try-start step runs the request now, 997 after its wait; anything else refuses it.
ErrorCode CDeviceObject::Submit(CPacket* request, ErrorCode tryStart) {
    if (tryStart == err::kIoPending) return WaitQueued(request);
    if (tryStart == err::kSuccess) return Dispatch(request);
    return tryStart;
}

ErrorCode CDeviceObject::WaitQueued(CPacket* request) {
    if (!request->StartTimer(&CDeviceObject::OnTimeout, request)) {
        ErrorCode error = kova::lastError();
        if (error == err::kSuccess) error = err::kNotEnoughMemory;
        // Without its timer the request must not stay queued: take it out as if it expired,
        // and let its running step restore the queue.
        m_queue.Expire(request);
        Dispatch(request);
        return error;
    }
    AlertableWait(request->m_overlapped.event, kInfinite);
    return Dispatch(request);
}

// The timer's routine, an APC of the waiting thread.
void CDeviceObject::OnTimeout(void* context) {
    auto* request = static_cast<CPacket*>(context);
    static_cast<CDeviceObject*>(request->m_device)->m_queue.Expire(request);
}

ErrorCode CDeviceObject::Complete(CPacket* request, ErrorCode result) {
    request->CompletePacketWith(result, request->m_transferred);
    m_queue.Finish(request);
    m_queue.ScheduleNext();
    return request->Status();
}

// A cancelled or expired request does no work and completes with 995 or 1460.
template <class Step>
ErrorCode CDeviceObject::RunChecked(CPacket* request, Step step) {
    ErrorCode result = CancelResult(*request);
    if (result == err::kSuccess) result = step(request);
    return Complete(request, result);
}

ErrorCode CDeviceObject::Dispatch(CPacket* request) {
    switch (KindOf(*request)) {
        case kWrite:
            return ExecWrite(request);
        case kRead:
            return ExecRead(request);
        case kOpen:
            return ExecOpen(request);
        case kClose:
            return ExecClose(request);
        case kEnterExclusive:
            return ExecEnterExclusive(request);
        case kReleaseExclusive:
            return ExecReleaseExclusive(request);
        case kClear:
            return ExecClear(request);
        default:
            request->CompletePacketWith(kUnknownKind, 0);
            return kUnknownKind;
    }
}

// --- Running steps. ---

ErrorCode CDeviceObject::ExecOpen(CPacket* request) {
    ErrorCode result;
    {
        CAutoLock lock(m_deviceLock);
        result = Users() > 0 && IsOpen() ? err::kSuccess : DoOpen(RequesterOf(*request));
        if (result == err::kSuccess) m_users.fetch_add(1, std::memory_order_acq_rel);
    }
    request->CompletePacketWith(result, 0);
    return request->Status();
}

ErrorCode CDeviceObject::ExecClose(CPacket* request) {
    CRequester* requester = RequesterOf(*request);
    ErrorCode result = err::kSuccess;
    {
        CAutoLock lock(m_deviceLock);
        {
            CAutoLock queueLock(m_queue.Lock());
            m_queue.CancelRequests(requester, 0);
            m_queue.ReleaseSectionOf(requester);
        }
        std::int32_t users = Users();
        while (users > 0 &&
               !m_users.compare_exchange_weak(users, users - 1, std::memory_order_acq_rel)) {
        }
        if (users == 1) result = DoClose(requester);
    }
    request->CompletePacketWith(result, 0);
    return request->Status();
}

ErrorCode CDeviceObject::ExecWrite(CPacket* request) {
    return RunChecked(request, [this](CPacket* r) { return OnWrite(r); });
}

ErrorCode CDeviceObject::ExecRead(CPacket* request) {
    return RunChecked(request, [this](CPacket* r) { return OnRead(r); });
}

ErrorCode CDeviceObject::ExecClear(CPacket* request) {
    return RunChecked(request, [this](CPacket* r) { return DoClear(r); });
}

ErrorCode CDeviceObject::ExecEnterExclusive(CPacket* request) {
    // One that expired after it was let through gives its reservation up before the next
    // scheduling, or nobody would start the requests held back by it.
    if (CancelResult(*request) != err::kSuccess) m_queue.ForgetReservation(request);
    return RunChecked(request, [this](CPacket* r) { return GrantExclusive(r); });
}

ErrorCode CDeviceObject::ExecReleaseExclusive(CPacket* request) {
    return RunChecked(request, [this](CPacket* r) { return DropExclusive(r); });
}

ErrorCode CDeviceObject::GrantExclusive(CPacket* request) {
    return m_queue.GrantExclusive(request);
}

ErrorCode CDeviceObject::DropExclusive(CPacket* request) {
    return m_queue.DropExclusive(request);
}

// --- Base behaviour of the device kinds' operations. ---

ErrorCode CDeviceObject::DoOpen(CRequester*) {
    // The worker picks up the reopened line. It runs while listeners exist, so no use of it is
    // taken here: this may run on the worker itself (a reopen), which must not start or stop
    // its own thread.
    if (Users() > 0 && m_listeners.GetCount() > 0) m_worker.QueueAPC([this] { OnThreadStart(); });
    SetLineState(kLineOpen);
    return err::kSuccess;
}

ErrorCode CDeviceObject::DoClose(CRequester*) {
    std::int32_t open = kLineOpen;
    m_lineState.compare_exchange_strong(open, kLineClosed, std::memory_order_acq_rel);
    return err::kSuccess;
}

ErrorCode CDeviceObject::DoClear(CPacket*) {
    return err::kSuccess;
}
ErrorCode CDeviceObject::DoWrite(CPacket*) {
    return err::kSuccess;
}
ErrorCode CDeviceObject::DoRead(CPacket*) {
    return err::kSuccess;
}
bool CDeviceObject::IsOpen() {
    return GetLineState() == kLineOpen;
}

ErrorCode CDeviceObject::Extend(std::int32_t, const kova::com::VARIANT&, kova::com::VARIANT*) {
    return err::kSuccess;
}

bool CDeviceObject::GetDefaultConfig(tCommCfg2*) {
    return false;
}

}  // namespace linkhost
