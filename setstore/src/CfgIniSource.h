// The INI file source (kind CFG_INIFILE): sections are profile sections (no nesting), keys are
// profile keys; every change is written at once through the platform's profile functions.
// Not thread-safe (see CfgSource).
#pragma once

#include "CfgSource.h"

namespace setstore {

class CfgIniSource final : public CfgSource {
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
    bool isOpen() const { return !name_.empty(); }
    // The key's text (truncated to the read buffer); empty when missing or empty.
    std::u16string read(std::u16string_view section, std::u16string_view key) const;
    bool write(std::u16string_view section, std::u16string_view key,
               std::u16string_view text) const;
    // Whether the section has entries, probed through a buffer of `probeSize` characters.
    bool hasEntries(std::u16string_view section, std::size_t probeSize) const;
};

}  // namespace setstore
