// The test service: arithmetic, byte blocks, strings, variant arrays, records, a blocking call
// and events, each kept trivial so the tests check the runtime rather than the service.
#include "support/test_service.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "kova/com/safearray.h"

namespace kova::com::test {
namespace {

// Block/Unblock state is process-wide so that another object or client can release a waiter.
struct Gate {
    // Block holds it while it reads the counter and waits, and Unblock holds it while it bumps the
    // counter.
    std::mutex mutex;
    std::condition_variable cv;
    // A generation counter: each Unblock adds one, and a waiter compares it against the value it
    // read on entry.
    std::uint64_t opened = 0;  // guarded by mutex
};
// A function-local static, constructed on first use; the language makes that initialization
// thread-safe.
Gate& gate() {
    static Gate g;
    return g;
}

}  // namespace

// Counts the TestService objects alive right now, across all threads.
std::atomic<int> TestService::live_{0};

// Registers events_ as a connection point of this object, then counts the object.
TestService::TestService() {
    addConnectionPoint(&events_);
    ++live_;
}

TestService::~TestService() {
    --live_;
}

HRESULT TestService::Add(int a, int b, int* sum) {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
}

// Reverses the first n bytes of in into out, where n is len clamped to [0, max]. For example, len
// 5 and max 3 give out = in[2], in[1], in[0] and *outLen 3. A negative len or max gives n 0, and
// null buffers are then accepted.
HRESULT TestService::Echo(int len, unsigned char* in, int max, int* outLen, unsigned char* out) {
    if (!outLen) return E_POINTER;
    const int n = std::max(0, std::min(len, max));
    if (n > 0 && (!in || !out)) return E_POINTER;
    for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
    *outLen = n;
    return S_OK;
}

HRESULT TestService::Greet(BSTR name, BSTR* greeting) {
    if (!greeting) return E_POINTER;
    *greeting = bstrFromUtf8("Hello, " + bstrToUtf8(name));
    return S_OK;
}

// Reads the first dimension only, from its lower to its upper bound. The output vector keeps the
// same lower bound, so indexes match. Elements [1, "2", 3] give doubled [2, 4, 6] and total 6.
HRESULT TestService::SumArray(VARIANT values, VARIANT* doubled, LONG* total) {
    if (!doubled || !total) return E_POINTER;
    if (!(values.vt & VT_ARRAY) || !values.parray) return E_INVALIDARG;
    SAFEARRAY* in = values.parray;
    LONG lower = 0, upper = -1;
    safeArrayGetLBound(in, 1, &lower);
    safeArrayGetUBound(in, 1, &upper);
    SAFEARRAY* out = safeArrayCreateVector(VT_VARIANT, lower, safeArrayCount(in));
    if (!out) return E_OUTOFMEMORY;
    LONG sum = 0;
    for (LONG i = lower; i <= upper; ++i) {
        // Element types other than VARIANT and UI1 leave this empty, and an empty value converts
        // to I4 as 0, so such elements count as zero.
        Variant element;
        if (in->vt == VT_VARIANT) {
            safeArrayGetElement(in, i, &element);
        } else if (in->vt == VT_UI1) {
            BYTE b = 0;
            safeArrayGetElement(in, i, &b);
            element = Variant(LONG{b});
        }
        // On a failed conversion the partly filled output is destroyed, and *doubled and *total
        // stay as they were.
        if (FAILED(element.changeType(VT_I4))) {
            safeArrayDestroy(out);
            return DISP_E_TYPEMISMATCH;
        }
        sum += element.lVal;
        Variant twice(element.lVal * 2);
        safeArrayPutElement(out, i, &twice);
    }
    variantInit(doubled);
    doubled->vt = VT_ARRAY | VT_VARIANT;
    doubled->parray = out;
    *total = sum;
    return S_OK;
}

// *io takes all of in, but its id becomes the sum of both ids: in.id 3 and io->id 4 leave io->id
// 7.
HRESULT TestService::SwapRecord(tTestRecord in, tTestRecord* io) {
    if (!io) return E_POINTER;
    const std::int32_t old = io->id;
    *io = in;
    io->id += old;
    return S_OK;
}

// seen is read under the lock, so only an Unblock that takes the lock after this call releases it.
// The result is S_OK when released and S_FALSE when timeoutMs passes first.
HRESULT TestService::Block(int timeoutMs) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    const std::uint64_t seen = g.opened;
    const bool opened =
        g.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g.opened != seen; });
    return opened ? S_OK : S_FALSE;
}

HRESULT TestService::Unblock() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        // Bumped rather than set, so every waiter in flight sees a change and none can miss it
        // because another waiter reset a flag.
        ++g.opened;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    g.cv.notify_all();
    return S_OK;
}

// Calls each sink in turn. The first failing HRESULT is returned at once and the remaining sinks
// are skipped; only S_OK answers count toward *okCount.
HRESULT TestService::FireText(BSTR text, int* okCount) {
    if (!okCount) return E_POINTER;
    *okCount = 0;
    for (auto& sink : events_.sinks()) {
        const HRESULT hr = sink->OnText(text);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) ++*okCount;
    }
    return S_OK;
}

// Unlike FireText, a failing sink stops nothing: it is simply not counted in *taken. Each sink's
// remove answer is discarded.
HRESULT TestService::FireData(int len, unsigned char* data, int* taken) {
    if (!taken) return E_POINTER;
    *taken = 0;
    for (auto& sink : events_.sinks()) {
        char remove = 0;
        if (sink->OnData(len, data, &remove) == S_OK) ++*taken;
    }
    return S_OK;
}

HRESULT TestService::CreateChild(ITestService** child) {
    if (!child) return E_POINTER;
    *child = TestService::create().detach();
    return S_OK;
}

HRESULT TestService::Info(int* pid, int* liveObjects) {
    // Null pointers are skipped, so a caller can ask for either value alone.
    if (pid) *pid = static_cast<int>(::getpid());
    if (liveObjects) *liveObjects = live_.load();
    return S_OK;
}

HRESULT TestService::get_Name(BSTR* name) {
    if (!name) return E_POINTER;
    *name = bstrAlloc(u"TestService");
    return S_OK;
}

HRESULT TestService::Multiply(LONG a, LONG b, LONG* product) {
    if (!product) return E_POINTER;
    *product = a * b;
    return S_OK;
}

}  // namespace kova::com::test
