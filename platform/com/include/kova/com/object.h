// Helper bases for implementing component objects: reference counting, QueryInterface over a
// list of interfaces, and a class factory template. Objects are created with T::create(...) and
// live exactly as long as their references. Aggregation is not offered.
#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kova/com/module.h"
#include "kova/com/unknown.h"

namespace kova::com {

// Whether an object counts towards the module lock while it lives. Class factories do not (a
// server must be able to end while its factories are registered); everything else does.
enum class ModuleLock { Counted, NotCounted };

class ObjectBase {
  public:
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

  protected:
    explicit ObjectBase(ModuleLock policy = ModuleLock::Counted) noexcept
        : counted_(policy == ModuleLock::Counted) {
        if (counted_) module().lock();
    }
    virtual ~ObjectBase() {
        if (counted_) module().unlock();
    }

    ULONG addRefImpl() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The references left; the caller deletes the object at 0.
    ULONG dropRef() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<ULONG> refs_{0};
    const bool counted_;
};

// class Comm : public ComObject<Comm, IComm, IConnectionPointContainer> { ... };
// QueryInterface answers IUnknown, each listed interface and IDispatch for dual interfaces;
// an implementation may answer more by overriding queryOther().
template <class Derived, Interface... Interfaces>
class ComObject : public Interfaces..., public ObjectBase {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  public:
    template <class... Args>
    static ComPtr<Derived> create(Args&&... args) {
        return ComPtr<Derived>(new Derived(std::forward<Args>(args)...));
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IUnknown::iid) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(findInterface<Interfaces>(riid, ppv) || ...)) {
            const HRESULT hr = queryOther(riid, ppv);
            if (FAILED(hr) || !*ppv) return FAILED(hr) ? hr : E_NOINTERFACE;
            return hr;  // queryOther added the reference itself
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    // Deleted through the most derived type: the address the object was allocated at. (Deleting
    // the base subobject is correct too, through the virtual destructor, but optimising
    // compilers then warn about freeing an address inside the allocation.)
    ULONG Release() override {
        const ULONG left = dropRef();
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    // The object's identity (its IUnknown), without adding a reference.
    IUnknown* identity() noexcept { return static_cast<First*>(this); }

  protected:
    using ObjectBase::ObjectBase;
    // Further interfaces (tear-offs, embedded connection points): set *ppv with a reference
    // added, or return E_NOINTERFACE.
    virtual HRESULT queryOther(REFIID, void**) { return E_NOINTERFACE; }

  private:
    template <class I>
    bool findInterface(REFIID riid, void** ppv) {
        if (riid == I::iid) {
            *ppv = static_cast<I*>(this);
            return true;
        }
        if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<IDispatch, I>) {
            if (riid == IDispatch::iid) {
                *ppv = static_cast<IDispatch*>(static_cast<I*>(this));
                return true;
            }
        }
        return false;
    }
};

// A class factory for T (which must offer static T::create() returning ComPtr<T>, as ComObject
// does). Not counted in the module lock; LockServer is.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
  public:
    ClassFactory() : ComObject<ClassFactory<T>, IClassFactory>(ModuleLock::NotCounted) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto object = T::create();
        if (!object) return E_OUTOFMEMORY;
        return object->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            module().lock();
        else
            module().unlock();
        return S_OK;
    }
};

}  // namespace kova::com
