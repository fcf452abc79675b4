// Enumerator objects over a snapshot (IEnumVARIANT and the other IEnumXxx shapes): next, skip,
// reset and clone. A snapshot is shared by an enumerator and its clones and never changes, so
// the collection it came from may change or go away meanwhile.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kova/com/object.h"
#include "kova/com/variant.h"

namespace kova::com {

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid = guid("00020404-0000-0000-C000-000000000046");
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;
};

// EnumItf has Next(ULONG, Out*, ULONG*), Skip, Reset, Clone(EnumItf**); Traits gives
//   using Stored = ...;  static HRESULT copyOut(Out* dest, const Stored& item);
template <class EnumItf, class Out, class Traits>
class Enumerator final : public ComObject<Enumerator<EnumItf, Out, Traits>, EnumItf> {
  public:
    using Items = std::vector<typename Traits::Stored>;

    explicit Enumerator(std::shared_ptr<const Items> items, std::size_t position = 0)
        : items_(std::move(items)), position_(position) {}

    HRESULT Next(ULONG celt, Out* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (celt == 0) return S_OK;
        if (!out || (celt > 1 && !fetched)) return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG n = 0;
        while (n < celt && position_ < items_->size()) {
            const HRESULT hr = Traits::copyOut(&out[n], (*items_)[position_]);
            if (FAILED(hr)) return hr;
            ++n;
            ++position_;
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        std::lock_guard lock(mutex_);
        const std::size_t left = items_->size() - position_;
        position_ += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(EnumItf** out) override {
        if (!out) return E_POINTER;
        std::lock_guard lock(mutex_);
        auto clone = Enumerator::create(items_, position_);
        *out = clone.detach();
        return S_OK;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<const Items> items_;
    std::size_t position_;  // guarded by mutex_
};

struct VariantEnumTraits {
    using Stored = Variant;
    static HRESULT copyOut(VARIANT* dest, const Variant& item) noexcept {
        variantInit(dest);
        return variantCopy(dest, &item);
    }
};
using VariantEnumerator = Enumerator<IEnumVARIANT, VARIANT, VariantEnumTraits>;

// A new IEnumVARIANT over copies of `items`.
ComPtr<IEnumVARIANT> makeVariantEnumerator(std::vector<Variant> items);

}  // namespace kova::com
