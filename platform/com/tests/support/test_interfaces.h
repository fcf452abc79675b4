// The interfaces of the test servers (not shipped): ints, byte blocks, BSTRs, VARIANT arrays,
// a packed record and an outgoing interface, with the identifiers of the test classes.
#pragma once

#include <cstdint>

#include "kova/com/connection_point.h"
#include "kova/com/dispatch_table.h"

namespace kova::com::test {

#pragma pack(push, 1)
struct tTestRecord {
    std::int32_t id;
    std::uint8_t flag;
    char name[11];
    std::uint16_t port;
};
#pragma pack(pop)
static_assert(sizeof(tTestRecord) == 18);

struct ITestEvents : IUnknown {
    static constexpr IID iid = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6071");
    virtual HRESULT OnText(BSTR text) = 0;
    virtual HRESULT OnData(int len, unsigned char* data, char* remove) = 0;
};

struct ITestService : IUnknown {
    static constexpr IID iid = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6072");
    virtual HRESULT Add(int a, int b, int* sum) = 0;
    // Copies the first min(len, max) bytes of `in`, reversed, to `out`.
    virtual HRESULT Echo(int len, unsigned char* in, int max, int* outLen, unsigned char* out) = 0;
    virtual HRESULT Greet(BSTR name, BSTR* greeting) = 0;
    // `values` is an array of variants or bytes; `doubled` gets each element times two (same
    // lower bound) and `total` their sum.
    virtual HRESULT SumArray(VARIANT values, VARIANT* doubled, LONG* total) = 0;
    // *io becomes `in` with io's old id added to its id.
    virtual HRESULT SwapRecord(tTestRecord in, tTestRecord* io) = 0;
    // Waits until Unblock is called (S_OK) or timeoutMs passes (S_FALSE).
    virtual HRESULT Block(int timeoutMs) = 0;
    virtual HRESULT Unblock() = 0;
    // Raises OnText on every sink in connection order, stopping at the first that fails (its
    // HRESULT is returned); okCount counts the sinks that answered S_OK.
    virtual HRESULT FireText(BSTR text, int* okCount) = 0;
    // Raises OnData on every sink; taken counts the sinks that answered S_OK.
    virtual HRESULT FireData(int len, unsigned char* data, int* taken) = 0;
    virtual HRESULT CreateChild(ITestService** child) = 0;
    // The serving process id and the number of service objects alive in it.
    virtual HRESULT Info(int* pid, int* liveObjects) = 0;
};

// A dual interface: called through its vtable or late-bound through IDispatch.
struct ITestDual : IDispatch {
    static constexpr IID iid = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6073");
    static const DispatchTable<ITestDual>& dispatchTable();
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT Multiply(LONG a, LONG b, LONG* product) = 0;
};

inline const DispatchTable<ITestDual>& ITestDual::dispatchTable() {
    static const DispatchTable<ITestDual> table{
        disp::propGet<&ITestDual::get_Name>(1, u"Name"),
        disp::method<&ITestDual::Multiply>(2, u"Multiply", disp::Retval),
    };
    return table;
}

inline constexpr CLSID CLSID_TestInprocService = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6081");
inline constexpr CLSID CLSID_TestLocalService = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6082");
inline constexpr GUID LIBID_TestLib = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6090");
inline constexpr GUID APPID_TestLocal = guid("5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6091");

}  // namespace kova::com::test
