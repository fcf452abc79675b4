// Method tables and proxies of the test interfaces: what an interface author writes to make an
// interface remotable. Included by the test local server, the test client and the tests.
#pragma once

#include "kova/com/marshal.h"
#include "support/test_interfaces.h"

namespace kova::com {

// Each remotable method is listed by member pointer, and where its parameters need a direction it
// gets one tag per parameter, in parameter order. For OnData(len, data, remove), len is In, data
// is InArray<0>, whose number is the position of len, and remove is Out.
template <>
struct Marshal<test::ITestEvents>
    : marshal::MethodTable<test::ITestEvents, marshal::Method<&test::ITestEvents::OnText>,
                           marshal::Method<&test::ITestEvents::OnData, marshal::In,
                                           marshal::InArray<0>, marshal::Out>> {};

// Echo(len, in, max, outLen, out) uses both array forms: in is InArray<0>, naming position 0
// (len), and out is OutArray<2, 3>, naming positions 2 (max) and 3 (outLen). SwapRecord tags io as
// InOut, so the record is passed in both directions. Methods listed without tags, such as Add or
// Greet, carry none here.
template <>
struct Marshal<test::ITestService>
    : marshal::MethodTable<
          test::ITestService, marshal::Method<&test::ITestService::Add>,
          marshal::Method<&test::ITestService::Echo, marshal::In, marshal::InArray<0>, marshal::In,
                          marshal::Out, marshal::OutArray<2, 3>>,
          marshal::Method<&test::ITestService::Greet>,
          marshal::Method<&test::ITestService::SumArray>,
          marshal::Method<&test::ITestService::SwapRecord, marshal::In, marshal::InOut>,
          marshal::Method<&test::ITestService::Block>,
          marshal::Method<&test::ITestService::Unblock>,
          marshal::Method<&test::ITestService::FireText>,
          marshal::Method<&test::ITestService::FireData, marshal::In, marshal::InArray<0>,
                          marshal::Out>,
          marshal::Method<&test::ITestService::CreateChild>,
          marshal::Method<&test::ITestService::Info>> {};

// Only get_Name and Multiply are listed, and neither takes an array, so no tags are given.
template <>
struct Marshal<test::ITestDual>
    : marshal::MethodTable<test::ITestDual, marshal::Method<&test::ITestDual::get_Name>,
                           marshal::Method<&test::ITestDual::Multiply>> {};

namespace test {

// A dual interface's proxy: the vtable methods go over the wire, IDispatch is served here from
// the interface's dispatch table.
class TestDualProxy final : public InterfaceProxy<ITestDual> {
  public:
    using InterfaceProxy::InterfaceProxy;
    // Each proxy override passes its arguments unchanged and in declaration order to call<>, keyed
    // by the same member pointer that its Marshal specialization lists.
    HRESULT get_Name(BSTR* name) override { return call<&ITestDual::get_Name>(name); }
    HRESULT Multiply(LONG a, LONG b, LONG* product) override {
        return call<&ITestDual::Multiply>(a, b, product);
    }
};

class TestEventsProxy final : public InterfaceProxy<ITestEvents> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT OnText(BSTR text) override { return call<&ITestEvents::OnText>(text); }
    // remove is an out byte by its Out tag; the service's FireData passes a local zero here and
    // discards what comes back.
    HRESULT OnData(int len, unsigned char* data, char* remove) override {
        return call<&ITestEvents::OnData>(len, data, remove);
    }
};

// Forwards the eleven ITestService methods, the same eleven that Marshal<ITestService> lists.
class TestServiceProxy final : public InterfaceProxy<ITestService> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT Add(int a, int b, int* sum) override { return call<&ITestService::Add>(a, b, sum); }
    // Echo's five arguments are passed in the order the tags In, InArray<0>, In, Out, OutArray<2,
    // 3> describe them.
    HRESULT Echo(int len, unsigned char* in, int max, int* outLen, unsigned char* out) override {
        return call<&ITestService::Echo>(len, in, max, outLen, out);
    }
    HRESULT Greet(BSTR name, BSTR* greeting) override {
        return call<&ITestService::Greet>(name, greeting);
    }
    HRESULT SumArray(VARIANT values, VARIANT* doubled, LONG* total) override {
        return call<&ITestService::SumArray>(values, doubled, total);
    }
    HRESULT SwapRecord(tTestRecord in, tTestRecord* io) override {
        return call<&ITestService::SwapRecord>(in, io);
    }
    HRESULT Block(int timeoutMs) override { return call<&ITestService::Block>(timeoutMs); }
    HRESULT Unblock() override { return call<&ITestService::Unblock>(); }
    HRESULT FireText(BSTR text, int* okCount) override {
        return call<&ITestService::FireText>(text, okCount);
    }
    HRESULT FireData(int len, unsigned char* data, int* taken) override {
        return call<&ITestService::FireData>(len, data, taken);
    }
    HRESULT CreateChild(ITestService** child) override {
        return call<&ITestService::CreateChild>(child);
    }
    HRESULT Info(int* pid, int* liveObjects) override {
        return call<&ITestService::Info>(pid, liveObjects);
    }
};

// This is an inline variable, so it has one instance and is initialized once however many files
// include this header; initializing it registers the three proxies under their names. The && chain
// stops at the first registration that returns false, and the later ones are then not registered.
inline const bool kTestMarshalRegistered =
    registerInterface<ITestEvents, TestEventsProxy>("ITestEvents") &&
    registerInterface<ITestService, TestServiceProxy>("ITestService") &&
    registerInterface<ITestDual, TestDualProxy>("ITestDual");

}  // namespace test
}  // namespace kova::com
