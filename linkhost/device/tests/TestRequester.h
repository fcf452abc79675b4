// Test stand-ins for Comm objects: a requester that takes or refuses unasked data and records
// what it was offered. Shared by the device and serial channel tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "linkhost/device/Requester.h"

namespace linkhost::testing {

class TestRequester : public CRequester {
  public:
    explicit TestRequester(bool takes = true) : m_takes(takes) {}

    bool FireDataReceived(std::int32_t length, const unsigned char* data, char* remove) override {
        std::lock_guard lock(m_mutex);
        *remove = 0;
        m_offered.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        ++m_offers;
        return m_takes;
    }

    std::string Offered() const {
        std::lock_guard lock(m_mutex);
        return m_offered;
    }
    int Offers() const {
        std::lock_guard lock(m_mutex);
        return m_offers;
    }

  private:
    mutable std::mutex m_mutex;
    const bool m_takes;
    std::string m_offered;
    int m_offers = 0;
};

}  // namespace linkhost::testing
