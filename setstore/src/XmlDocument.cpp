// Loading, checking, atomic writing and path resolution of the XML source's document.
#include "XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "XmlNames.h"
#include "kova/text.h"

namespace setstore::xml {

namespace {

// Comments, processing instructions, the declaration and the document type are kept so that a
// rewrite does not lose what an administrator wrote; white-space-only text is dropped.
constexpr unsigned kParseOptions = pugi::parse_full & ~pugi::parse_ws_pcdata;

bool attributesValid(pugi::xml_node element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (!isValidName(std::string_view(a.name())) || !isValidText(std::string_view(a.value())))
            return false;
        // XML forbids the same attribute twice on one element.
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::strcmp(a.name(), b.name()) == 0) return false;
    }
    return true;
}

bool nodeValid(pugi::xml_node node) {
    switch (node.type()) {
        case pugi::node_element:
            return isValidName(std::string_view(node.name())) && attributesValid(node);
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
            return isValidText(std::string_view(node.value()));
        default:
            return true;
    }
}

// What pugixml accepts but an XML 1.0 parser refuses. Walks the tree without recursion, so a
// deeply nested file cannot exhaust the stack.
bool documentValid(const pugi::xml_document& doc) {
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element) ++elements;
    if (elements != 1) return false;
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (!nodeValid(node)) return false;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == doc) return true;
        }
        if (node) node = node.next_sibling();
    }
    return true;
}

// The declaration must not name another encoding than the one the file is written in.
void declareUtf8(pugi::xml_document& doc) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_declaration) continue;
        pugi::xml_attribute encoding = n.attribute("encoding");
        if (encoding && !kova::text::equalsIgnoreAsciiCase(encoding.value(), "UTF-8"))
            encoding.set_value("UTF-8");
        return;
    }
}

class StringWriter final : public pugi::xml_writer {
  public:
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

// Closes a descriptor and removes a temporary file unless told the file was kept.
class TempFile {
  public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    bool closeFile() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void keep() { kept_ = true; }

  private:
    int fd_;
    std::string path_;
    bool kept_ = false;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int openTemp(const std::string& target, std::string* tempPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = target + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        // 0666 less the umask, as any new file gets.
        const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void syncFolder(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool loadFile(pugi::xml_document& doc, const std::string& hostPath) {
    // Only a regular file: a folder or a device would make the parser size or block on it.
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const pugi::xml_parse_result parsed = doc.load_file(hostPath.c_str(), kParseOptions);
    return parsed && documentValid(doc);
}

bool loadText(pugi::xml_document& doc, std::string_view text) {
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    return parsed && documentValid(doc);
}

bool saveFile(pugi::xml_document& doc, const std::string& hostPath) {
    declareUtf8(doc);
    StringWriter out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);

    // Through a symbolic link, the file it names is replaced, not the link.
    std::error_code ec;
    std::string target = hostPath;
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (ec) return false;
        target = resolved.string();
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;

    std::string tempPath;
    const int fd = openTemp(target, &tempPath);
    if (fd < 0) return false;
    TempFile temp(fd, tempPath);
    if (exists && ::fchmod(temp.fd(), old.st_mode & 07777) != 0) return false;
    if (!writeAll(temp.fd(), out.text) || ::fsync(temp.fd()) != 0 || !temp.closeFile())
        return false;
    if (::rename(tempPath.c_str(), target.c_str()) != 0) return false;
    temp.keep();
    syncFolder(target);
    return true;
}

pugi::xml_node resolvePath(const pugi::xml_document& doc, std::u16string_view path) {
    pugi::xml_node node = doc.document_element();
    std::size_t start = 0;
    while (node && start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) node = findChild(node, path.substr(start, end - start));
        start = end + 1;
    }
    return node;
}

pugi::xml_node findChild(pugi::xml_node parent, std::u16string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && sameName(child.name(), name)) return child;
    return {};
}

pugi::xml_node findOrCreateChild(pugi::xml_node parent, std::u16string_view name, bool* created) {
    *created = false;
    if (pugi::xml_node found = findChild(parent, name)) return found;
    if (!isValidName(name)) return {};
    pugi::xml_node child = parent.append_child(kova::text::utf16ToUtf8(name).c_str());
    *created = static_cast<bool>(child);
    return child;
}

pugi::xml_node firstText(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata) return child;
    return {};
}

bool setText(pugi::xml_node element, std::u16string_view text) {
    if (!isValidText(text)) return false;
    const std::string utf8 = kova::text::utf16ToUtf8(text);
    while (pugi::xml_node child = element.first_child()) element.remove_child(child);
    pugi::xml_node node = element.append_child(pugi::node_pcdata);
    return node && node.set_value(utf8.c_str());
}

}  // namespace setstore::xml
