// libFuzzer target for the XML source's document handling: loading and checking a document,
// resolving a section path, finding and creating children, reading and writing text, and
// writing the document out. The first input line is the section path, the rest the document.
// Built only with clang (-fsanitize=fuzzer); run it from a scratch folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "XmlDocument.h"
#include "XmlNames.h"
#include "kova/text.h"

namespace {

class NullWriter final : public pugi::xml_writer {
  public:
    void write(const void*, std::size_t size) override { written += size; }
    std::size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setstore::xml;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view pathText = input.substr(0, eol);
    const std::string_view document =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    pugi::xml_document doc;
    if (!loadText(doc, document)) return 0;
    const std::u16string path = kova::text::utf8ToUtf16(pathText);
    pugi::xml_node section = resolvePath(doc, path);
    if (!section) section = doc.document_element();

    // Each path component as a key name below the section, as the source's calls use them.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string_view name = std::u16string_view(path).substr(start, end - start);
        if (pugi::xml_node text = firstText(findChild(section, name)))
            kova::text::utf8ToUtf16(text.value());
        bool created = false;
        if (pugi::xml_node child = findOrCreateChild(section, name, &created)) {
            isValidName(std::string_view(child.name()));
            setText(child, path);
        }
        start = end + 1;
    }
    NullWriter out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return 0;
}
