// The XML file source (kind CFG_XMLFILE): sections and keys are elements of a document kept in
// memory; changes report CFG_UPDATENEEDCOMMIT and reach the file on Commit and Close.
// Not thread-safe (see CfgSource).
#pragma once

#include <memory>
#include <string>

#include "CfgSource.h"
#include "XmlKeyIndex.h"

namespace setstore {

namespace xml {
class Document;
}

class CfgXmlSource final : public CfgSource {
  public:
    CfgXmlSource();
    ~CfgXmlSource() override;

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
    bool isOpen() const { return doc_ && !name_.empty(); }
    // Writes the document; clears the changed flag on success.
    bool write();
    // Every operation that may change the document forgets the remembered look-ups first.
    void aboutToChange() { index_.clear(); }

    std::unique_ptr<xml::Document> doc_;  // from the first Open until Close
    std::string hostPath_;                // name_ as a host file path
    bool changed_ = false;                // changes not yet written
    xml::KeyIndex index_;                 // remembered GetValue look-ups
};

}  // namespace setstore
