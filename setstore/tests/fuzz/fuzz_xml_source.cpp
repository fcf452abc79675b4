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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setstore::xml;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view pathText = input.substr(0, eol);
    const std::string_view document =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    Document doc;
    if (!doc.loadText(document)) return 0;
    const std::u16string path = kova::text::utf8ToUtf16(pathText);
    xmlNode* section = doc.resolvePath(path);
    if (!section) section = doc.root();

    // Each path component as a key name below the section, as the source's calls use them.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string_view name = std::u16string_view(path).substr(start, end - start);
        if (const xmlNode* child = findChild(section, name))
            if (const xmlNode* text = firstText(child)) textOf(text);
        bool created = false;
        if (xmlNode* child = doc.findOrCreateChild(section, name, &created)) {
            localNameOf(child);
            setText(child, path);
        }
        start = end + 1;
    }
    doc.save("fuzz-output.xml");
    return 0;
}
