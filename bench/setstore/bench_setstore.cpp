// CfgGetStringValue of one key two sections deep, for each source kind, through the CfgAccess
// object activated from setstore.so, against the direct call underneath in the same run on the
// same data: a libxml2 child lookup on the same document, a profile read of the same file, and
// the registry open-query-close of the same key. Prints calls per second and the ratios
// (goals: XML and INI <= 1.5, registry <= 1.2).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "kova/bench/TimesReporter.h"
#include "kova/com/activation.h"
#include "kova/com/inproc_server.h"
#include "kova/fs.h"
#include "kova/profile.h"
#include "kova/registry.h"
#include "setstore/setstore.h"

namespace {

using namespace kova::com;
namespace reg = kova::registry;
using setstore::CFG_INIFILE;
using setstore::CFG_REGISTER;
using setstore::CFG_XMLFILE;
using setstore::ICfgAccess;

// A configuration of 10 sections of 10 subsections of 10 keys; the probe sits in the middle,
// so every lookup passes siblings as a real one does.
constexpr int kFanOut = 10;
// The same section path in two forms: the narrow one is for the direct registry open, the UTF-16
// one is for CfgGetStringValue and the profile read.
constexpr char kSection[] = "Section5\\Sub5";
constexpr char16_t kSection16[] = u"Section5\\Sub5";
constexpr char16_t kKey16[] = u"Key5";
// This is the source string that CfgOpenData receives for the registry kind; kRegPath names the
// same key relative to the current-user root, for the direct registry calls.
constexpr char kRegSource[] = "HKEY_CURRENT_USER\\Software\\SetstoreBench";
constexpr char kRegPath[] = "Software\\SetstoreBench";

// Builds the element, section and key names, e.g. name("Section", 5) gives "Section5", the first
// level of kSection.
std::string name(const char* stem, int i) {
    return stem + std::to_string(i);
}

class Fixture {
  public:
    // The order matters: KOVA_ROOT is set before any registry call, writeData fills all three
    // sources before any CfgOpenData, and registerLibrary runs before createInstance needs the
    // ProgID.
    Fixture() {
        char dir[] = "/tmp/kova-bench-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        root_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        xmlPath_ = (root_ / "bench.xml").string();
        iniPath_ = (root_ / "bench.ini").string();
        writeData();
        registerLibrary();
        open(CFG_XMLFILE, xmlPath_);
        open(CFG_INIFILE, iniPath_);
        open(CFG_REGISTER, kRegSource);
        // The reference holds no indentation text either, as the source's document does not.
        xmlDoc_ = xmlReadFile(xmlPath_.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        if (!xmlDoc_) throw std::runtime_error("reference document");
        // This opens, rather than creates, the key that writeData made, so the reference reads the
        // same values as the CFG_REGISTER object.
        if (reg::Key::open(reg::kCurrentUser, kRegPath, &regKey_) != 0)
            throw std::runtime_error("reference key");
    }
    ~Fixture() {
        // The COM objects are released first, while the files and keys they opened still exist;
        // the temporary root is removed last.
        access_.clear();
        regKey_.close();
        xmlFreeDoc(xmlDoc_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // at() throws std::out_of_range for a kind that open() never stored.
    ICfgAccess* access(SHORT kind) { return access_.at(kind).get(); }
    const xmlDoc* xmlDocument() const { return xmlDoc_; }
    const std::u16string& iniPath16() const { return iniPath16_; }
    const reg::Key& regKey() const { return regKey_; }

  private:
    // One loop writes identical content to all three sources, 10 × 10 × 10 = 1,000 values. For s =
    // u = k = 5 the value is "value of Section5\Sub5 Key5": element Configs/Section5/Sub5/Key5 in
    // XML, key Key5 of section [Section5\Sub5] in INI, and string Key5 under
    // Software\SetstoreBench\Section5\Sub5 in the registry.
    void writeData() {
        std::ofstream xml(xmlPath_);
        std::ofstream ini(iniPath_);
        xml << "<?xml version=\"1.0\"?>\n<Configs>\n";
        reg::Key base;
        if (reg::Key::create(reg::kCurrentUser, kRegPath, &base) != 0)
            throw std::runtime_error("registry");
        for (int s = 0; s < kFanOut; ++s) {
            xml << "  <" << name("Section", s) << ">\n";
            for (int u = 0; u < kFanOut; ++u) {
                const std::string path = name("Section", s) + "\\" + name("Sub", u);
                xml << "    <" << name("Sub", u) << ">\n";
                // INI has no nesting, so both levels form one section name joined by a backslash,
                // the same text as kSection.
                ini << '[' << path << "]\n";
                reg::Key key;
                if (reg::Key::create(base, path, &key) != 0) throw std::runtime_error("registry");
                for (int k = 0; k < kFanOut; ++k) {
                    const std::string value = "value of " + path + " " + name("Key", k);
                    xml << "      <" << name("Key", k) << '>' << value << "</" << name("Key", k)
                        << ">\n";
                    ini << name("Key", k) << '=' << value << '\n';
                    key.setString(name("Key", k), value);
                }
                xml << "    </" << name("Sub", u) << ">\n";
            }
            xml << "  </" << name("Section", s) << ">\n";
        }
        xml << "</Configs>\n";
        // Each char is widened to one char16_t, which keeps an ASCII path such as the mkdtemp one
        // unchanged.
        iniPath16_ = std::u16string(iniPath_.begin(), iniPath_.end());
    }
    void registerLibrary() {
        // The library is looked for in a sibling lib directory: with the module in <prefix>/bin
        // this gives <prefix>/lib/setstore.so.
        const auto library = kova::fs::moduleDirectory().parent_path() / "lib" / "setstore.so";
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(::dlerror());
        auto entry = reinterpret_cast<inproc::RegisterServerFn>(
            ::dlsym(handle, inproc::kRegisterServerSymbol));
        // The exported registration function must succeed, so that createInstance can resolve
        // kProgIdCfgAccess to this library.
        if (!entry || FAILED(entry())) throw std::runtime_error("registration");
    }
    // Each source kind gets its own object. CfgOpenData must return S_OK, and the object is stored
    // under its kind for access().
    void open(SHORT kind, const std::string& source) {
        ComPtr<setstore::ICfgAccess> access;
        if (FAILED(createInstance(setstore::kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER)))
            throw std::runtime_error("activation");
        SHORT r = setstore::CFG_FAIL;
        // The Bstr that fromUtf8 returns lives until the end of this full expression, which covers
        // the call.
        if (access->CfgOpenData(kind, Bstr::fromUtf8(source).get(), 0, nullptr, &r) != S_OK)
            throw std::runtime_error("open " + source);
        access_[kind] = access;
    }

    std::filesystem::path root_;
    std::string xmlPath_;
    std::string iniPath_;
    std::u16string iniPath16_;
    std::map<SHORT, ComPtr<setstore::ICfgAccess>> access_;
    xmlDoc* xmlDoc_ = nullptr;
    reg::Key regKey_;
};

Fixture* gFixture = nullptr;

// The section and key Bstrs are built once, outside the loop, so each timed iteration holds only
// the lookup and the bstrFree of the returned string.
void getStringValue(benchmark::State& state, SHORT kind) {
    ICfgAccess* access = gFixture->access(kind);
    const Bstr section(kSection16);
    const Bstr key(kKey16);
    for (auto _ : state) {
        BSTR value = nullptr;
        if (access->CfgGetStringValue(section.get(), key.get(), &value) != S_OK)
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(value);
        bstrFree(value);
    }
    // Items processed equals the iterations, so the console shows calls per second beside each
    // time.
    state.SetItemsProcessed(state.iterations());
}

void BM_Xml_CfgGetStringValue(benchmark::State& state) {
    getStringValue(state, CFG_XMLFILE);
}
void BM_Ini_CfgGetStringValue(benchmark::State& state) {
    getStringValue(state, CFG_INIFILE);
}
void BM_Reg_CfgGetStringValue(benchmark::State& state) {
    getStringValue(state, CFG_REGISTER);
}

// The first child element of that name, as a direct libxml2 client finds it.
const xmlNode* child(const xmlNode* parent, const char* name) {
    // A null parent yields nullptr, so a missing level makes the whole child() chain return null.
    // The check after it then reports the miss instead of dereferencing.
    for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name)) return n;
    return nullptr;
}

void BM_Xml_Libxml2ChildLookup(benchmark::State& state) {
    const xmlDoc* doc = gFixture->xmlDocument();
    for (auto _ : state) {
        const xmlNode* key =
            child(child(child(xmlDocGetRootElement(doc), "Section5"), "Sub5"), "Key5");
        // The Key element holds its value as its only child, a text node, so the value lies in
        // children->content.
        const xmlNode* text = key ? key->children : nullptr;
        if (!text || !text->content || !*text->content) state.SkipWithError("not found");
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Ini_ProfileRead(benchmark::State& state) {
    const std::u16string& file = gFixture->iniPath16();
    // The buffer lives outside the function's stack and is reused on every call; 16384 is its size
    // in char16_t, the count passed to getString.
    static char16_t buffer[16384];
    for (auto _ : state) {
        // The default is the empty string, so a result of 0 characters means the key was not
        // found.
        const auto n = kova::profile::getString(kSection16, kKey16, u"", buffer, 16384, file);
        if (n == 0) state.SkipWithError("not found");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Reg_OpenQueryClose(benchmark::State& state) {
    const reg::Key& base = gFixture->regKey();
    for (auto _ : state) {
        reg::Key key;
        // The subkey is opened on every iteration and leaves scope at its end, the
        // open-query-close that a direct registry client pays per value.
        if (reg::Key::open(base, kSection, &key) != 0) state.SkipWithError("open");
        char data[16384];
        std::uint32_t size = sizeof data;
        reg::ValueType type = 0;
        if (key.queryValue("Key5", &type, data, &size) != 0) state.SkipWithError("query");
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
}

// Each reference is registered just before its CfgGetStringValue counterpart, so the pairs run
// next to each other.
BENCHMARK(BM_Xml_Libxml2ChildLookup);
BENCHMARK(BM_Xml_CfgGetStringValue);
BENCHMARK(BM_Ini_ProfileRead);
BENCHMARK(BM_Ini_CfgGetStringValue);
BENCHMARK(BM_Reg_OpenQueryClose);
BENCHMARK(BM_Reg_CfgGetStringValue);

// Prints calls per second and the ratio of each CfgGetStringValue to its reference after the run.
void printRatios(const kova::bench::TimesReporter& reporter) {
    struct Pair {
        const char* measured;
        const char* reference;
        double goal;
    };
    // The registry goal is tighter, 1.2 against 1.5.
    for (const Pair& p : {Pair{"BM_Xml_CfgGetStringValue", "BM_Xml_Libxml2ChildLookup", 1.5},
                          Pair{"BM_Ini_CfgGetStringValue", "BM_Ini_ProfileRead", 1.5},
                          Pair{"BM_Reg_CfgGetStringValue", "BM_Reg_OpenQueryClose", 1.2}}) {
        const auto* m = reporter.find(p.measured);
        const auto* r = reporter.find(p.reference);
        // A pair is skipped when either result is missing, or when the reference's CPU time is
        // zero and would divide by zero.
        if (!m || !r || r->cpu <= 0) continue;
        // Times are in nanoseconds per call.
        std::printf(
            "%s: %.0f calls/s, %s: %.0f calls/s; ratio real %.2f, cpu %.2f "
            "(goal <= %.1f)\n",
            p.measured, 1e9 / m->cpu, p.reference, 1e9 / r->cpu, m->real / r->real, m->cpu / r->cpu,
            p.goal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The fixture is built after Initialize has parsed the flags, and it lives past printRatios.
    // gFixture is cleared before the fixture is destroyed.
    Fixture fixture;
    gFixture = &fixture;
    // Repeated runs are judged by their median: one busy moment of a shared machine must not
    // decide.
    kova::bench::TimesReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    gFixture = nullptr;
    return 0;
}
