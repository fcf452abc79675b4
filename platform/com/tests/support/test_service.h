// The test service object, linked into the test in-process server library and the test local
// server executable.
#pragma once

#include <atomic>

#include "support/test_interfaces.h"

namespace kova::com::test {

// One object that serves ITestService, a connection point container and ITestDual through
// Dispatch, all assembled by the ComObject base.
class TestService
    : public ComObject<TestService, ITestService, ConnectionPointContainer, Dispatch<ITestDual>> {
  public:
    TestService();
    ~TestService() override;

    HRESULT Add(int a, int b, int* sum) override;
    HRESULT Echo(int len, unsigned char* in, int max, int* outLen, unsigned char* out) override;
    HRESULT Greet(BSTR name, BSTR* greeting) override;
    HRESULT SumArray(VARIANT values, VARIANT* doubled, LONG* total) override;
    HRESULT SwapRecord(tTestRecord in, tTestRecord* io) override;
    HRESULT Block(int timeoutMs) override;
    HRESULT Unblock() override;
    HRESULT FireText(BSTR text, int* okCount) override;
    HRESULT FireData(int len, unsigned char* data, int* taken) override;
    HRESULT CreateChild(ITestService** child) override;
    HRESULT Info(int* pid, int* liveObjects) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT Multiply(LONG a, LONG b, LONG* product) override;

    // The number of live TestService objects in this process, the same value Info reports.
    static int liveObjects() noexcept { return live_.load(); }

  private:
    // The sink list for ITestEvents, constructed before the constructor body registers it with
    // addConnectionPoint.
    ConnectionPoint<ITestEvents> events_{this};
    // Each constructor increments it and each destructor decrements it.
    static std::atomic<int> live_;
};

}  // namespace kova::com::test
