// A device kind for pipeline tests: its line is memory. Writes and reads can be held at a gate
// so that tests decide when a running request ends; every physical step is counted, so a test
// sees whether a request touched the line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "linkhost/device/DeviceObject.h"

namespace linkhost::testing {

class TestDevice : public CDeviceObject {
  public:
    struct Step {
        std::uint32_t kind;
        CRequester* requester;
        std::uint32_t timeoutMs;
    };

    TestDevice() {
        SetCommKind(COMM_COM);
        SetDisplayName("TEST");
    }
    ~TestDevice() override {
        OpenGate();
        StopWorker();
    }

    // While closed, writes and reads wait at the gate before they end.
    void CloseGate() {
        std::lock_guard lock(m_mutex);
        m_gateOpen = false;
    }
    void OpenGate() {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = true;
        }
        m_changed.notify_all();
    }
    // Reads bring this many bytes (0: nothing came, the read answers 1460).
    void SetReadBytes(std::uint32_t n) { m_readBytes = n; }
    void SetWriteResult(kova::ErrorCode result) { m_writeResult = result; }
    // While set, the worker hands a byte of unasked data to the listeners every millisecond.
    void SetUnasked(bool on) { m_unasked = on; }
    // Whether a worker thread exists (not only counted).
    bool WorkerAlive() { return Worker().GetThreadId() != 0; }

    std::vector<Step> Steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    std::size_t StepCount() {
        std::lock_guard lock(m_mutex);
        return m_steps.size();
    }
    // Requests that reached the gate and wait there.
    int AtGate() {
        std::lock_guard lock(m_mutex);
        return m_atGate;
    }
    int ThreadStarts() const { return m_threadStarts; }
    int Opens() const { return m_opens; }
    int Closes() const { return m_closes; }

    std::uint32_t OnThreadStart() override {
        ++m_threadStarts;
        return 0;
    }
    bool RunOnce() override {
        if (!m_unasked) return CDeviceObject::RunOnce();
        const unsigned char byte = 'u';
        DispatchData(&byte, 1);
        return kova::sync::waitForSingle(Worker().StopEvent().Handle(), 1, true) ==
               kova::sync::kWaitObject0;
    }
    kova::ErrorCode DoOpen(CRequester* requester) override {
        ++m_opens;
        return CDeviceObject::DoOpen(requester);
    }
    kova::ErrorCode DoClose(CRequester* requester) override {
        ++m_closes;
        return CDeviceObject::DoClose(requester);
    }
    kova::ErrorCode DoWrite(CPacket* request) override {
        Pass(request);
        if (m_writeResult == kova::err::kSuccess) request->m_transferred = request->m_length;
        return m_writeResult;
    }
    kova::ErrorCode DoRead(CPacket* request) override {
        Pass(request);
        request->m_transferred = std::min<std::uint32_t>(m_readBytes, request->m_length);
        for (std::uint32_t i = 0; i < request->m_transferred; ++i)
            request->m_workBuffer[i] = static_cast<unsigned char>('a' + i % 26);
        return request->m_transferred ? kova::err::kSuccess : kova::err::kTimeout;
    }

  private:
    void Pass(CPacket* request) {
        std::unique_lock lock(m_mutex);
        m_steps.push_back({request->Kind(), request::RequesterOf(*request), request->m_timeout});
        ++m_atGate;
        m_changed.wait(lock, [this] { return m_gateOpen; });
        --m_atGate;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gateOpen = true;
    int m_atGate = 0;
    std::vector<Step> m_steps;
    std::atomic<std::uint32_t> m_readBytes{0};
    std::atomic<kova::ErrorCode> m_writeResult{kova::err::kSuccess};
    std::atomic<bool> m_unasked{false};
    std::atomic<int> m_threadStarts{0};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
};

}  // namespace linkhost::testing
