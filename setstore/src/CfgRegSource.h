// The registry source (kind CFG_REGISTER): sections are registry keys below the source key (or
// absolute keys named from a root), keys are registry values; every change is stored at once.
// Not thread-safe (see CfgSource).
#pragma once

#include "CfgSource.h"
#include "kova/registry.h"

namespace setstore {

class CfgRegSource final : public CfgSource {
  public:
    HRESULT Open(std::u16string_view source, std::u16string_view extension, SHORT createNew,
                 SHORT* result) override;
    HRESULT Close(SHORT* result) override;
    HRESULT CreateSection(std::u16string_view parent, std::u16string_view name,
                          SHORT* result) override;
    HRESULT DeleteSection(std::u16string_view parent, std::u16string_view name,
                          SHORT* result) override;
    HRESULT GetValue(std::u16string_view section, std::u16string_view key,
                     std::u16string* value) override;
    HRESULT SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view text,
                     int kind, SHORT* result) override;
    HRESULT CreateKey(std::u16string_view section, std::u16string_view key,
                      std::u16string_view text, SHORT* result) override;
    HRESULT DeleteKey(std::u16string_view section, std::u16string_view key, SHORT* result) override;
    HRESULT EnumChilds(std::u16string_view section, CfgItemList* items) override;
    HRESULT Commit(SHORT* result) override;
    HRESULT GetValues(std::u16string_view section, const std::vector<std::u16string>& names,
                      std::vector<kova::com::Variant>* values) override;
    HRESULT SetValues(std::u16string_view section, const std::vector<std::u16string>& names,
                      const std::vector<kova::com::Variant>& values, SHORT* result) override;

  private:
    // The key a section argument names: the source key itself (borrowed) or one opened for
    // this operation (owned, closed at the end).
    class Section {
      public:
        kova::registry::Key& key() const { return *key_; }

      private:
        friend class CfgRegSource;
        kova::registry::Key* key_ = nullptr;
        kova::registry::Key owned_;
    };
    bool openSection(std::u16string_view section, Section* out);

    kova::registry::Key key_;  // the source key; not open while the source is not
};

}  // namespace setstore
