// The root interfaces (IUnknown, IDispatch, IClassFactory) as abstract classes whose virtual
// functions follow the interfaces' slot order, and ComPtr, the counted smart pointer every
// caller uses. Implementing objects is object.h's job; automation types are in variant.h.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "kova/com/guid.h"
#include "kova/com/hresult.h"
#include "kova/com/types.h"

namespace kova::com {

struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
struct ITypeInfo;  // type information is not offered; GetTypeInfo answers E_NOTIMPL

// Every interface names its identifier as a static member `iid`.
struct IUnknown {
    static constexpr IID iid = guid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;  // objects end through Release, never through delete
};

struct IDispatch : IUnknown {
    static constexpr IID iid = guid("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid = guid("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

template <class I>
concept Interface = std::is_base_of_v<IUnknown, I> && requires {
    I::iid;
};

template <class I>
constexpr const IID& iidOf() noexcept {
    return I::iid;
}

// Counted reference to an interface (or to an implementation class with AddRef/Release).
// Copying adds a reference, destruction releases it; put() hands out the slot for [out] use.
template <class T>
class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p) noexcept : p_(p) {  // NOLINT: implicit like a raw pointer, adds a reference
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& o)
    noexcept : ComPtr(static_cast<T*>(o.get())) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& o)
    noexcept : p_(o.detach()) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) noexcept {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static ComPtr adopt(T* p) noexcept {
        ComPtr r;
        r.p_ = p;
        return r;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Releases the current reference and returns the slot for a function that fills it.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void attach(T* p) noexcept {
        reset();
        p_ = p;
    }
    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // Hands a new reference to an [out] parameter.
    HRESULT copyTo(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    // QueryInterface for another interface; null (with the HRESULT in *hr) when unsupported.
    template <Interface U>
    ComPtr<U> as(HRESULT* hr = nullptr) const noexcept {
        ComPtr<U> r;
        HRESULT h = p_ ? p_->QueryInterface(U::iid, r.putVoid()) : E_POINTER;
        if (hr) *hr = h;
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return !a.p_; }

  private:
    T* p_ = nullptr;
};

}  // namespace kova::com
