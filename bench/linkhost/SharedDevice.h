// Pieces the device benchmarks share: a requester that takes no unasked data, and a device
// object shared by the threads of one benchmark run, open while the run lasts (the first user
// makes it, every user opens it for itself, the last one lets it go).
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <mutex>
#include <utility>

#include "linkhost/device/Requester.h"

namespace kova::bench {

// Nobody listens in these benchmarks: unasked data stay for the reads.
class RefusingRequester : public linkhost::CRequester {
  public:
    bool FireDataReceived(std::int32_t, const unsigned char*, char*) override { return false; }
};

template <class Device>
class SharedDevice {
  public:
    // `create` makes the device with a reference for the caller, or gives null.
    explicit SharedDevice(std::function<Device*()> create) : m_create(std::move(create)) {}

    Device* Acquire(benchmark::State& state, linkhost::CRequester* requester) {
        std::lock_guard lock(m_mutex);
        if (m_users++ == 0) m_device = m_create();
        if (m_device == nullptr || !m_device->open(requester)) {
            state.SkipWithError("the device did not open");
            return nullptr;
        }
        return m_device;
    }
    void Release(linkhost::CRequester* requester) {
        std::lock_guard lock(m_mutex);
        if (m_device) m_device->close(requester);
        if (--m_users == 0 && m_device) {
            m_device->Release();
            m_device = nullptr;
        }
    }

  private:
    std::function<Device*()> m_create;
    std::mutex m_mutex;
    int m_users = 0;
    Device* m_device = nullptr;
};

}  // namespace kova::bench
