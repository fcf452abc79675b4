// annalist-cli: writes records into the central logs from shell scripts, as logger does for
// syslog. Creates an Annalist object (the server starts on demand), registers, sends every
// record, asks for every queue to be written and closes. Exit code 0 when every call succeeded,
// 1 when one failed, 2 for a bad command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"
#include "kova/com/safearray.h"
#include "kova/com/server.h"

namespace {

using namespace annalist;
using namespace kova::com;

bool check(HRESULT hr, const char* what) {
    if (hr == S_OK) return true;
    std::fprintf(stderr, "annalist-cli: %s failed: %s\n", what, hresultName(hr).c_str());
    return false;
}

// Sends one record; texts are UTF-8 as the terminal gives them.
bool send(IAnnalist* log, const cli::CliOptions& o, const std::string& text) {
    if (!o.hex) {
        const Bstr data = Bstr::fromUtf8(text);
        return o.raw ? check(log->hrLogRaw(data.get(), o.priority, o.catalog), "hrLogRaw")
                     : check(log->hrLog(data.get(), o.priority, o.catalog), "hrLog");
    }
    const auto bytes = cli::parseHexBytes(text);
    if (!bytes) {
        std::fprintf(stderr, "annalist-cli: not hexadecimal bytes: %s\n", text.c_str());
        return false;
    }
    Variant v;
    SAFEARRAY* array = safeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes->size()));
    if (!array) return check(E_OUTOFMEMORY, "hrLogVariant");
    void* data = nullptr;
    if (SUCCEEDED(safeArrayAccessData(array, &data))) {
        if (!bytes->empty())
            std::copy(bytes->begin(), bytes->end(), static_cast<std::uint8_t*>(data));
        safeArrayUnaccessData(array);
    }
    v.setArray(VT_UI1, array);
    const INT len = static_cast<INT>(bytes->size());
    return o.raw ? check(log->hrLogVariantRaw(v, o.priority, o.catalog, len), "hrLogVariantRaw")
                 : check(log->hrLogVariant(v, o.priority, o.catalog, len), "hrLogVariant");
}

int run(const cli::CliOptions& o) {
    ComPtr<IAnnalist> log;
    if (!check(createInstance(kAnnalistProgId, &log, CLSCTX_LOCAL_SERVER),
               "creating Annalist.Annalist.1"))
        return 1;
    const Bstr section = Bstr::fromUtf8(o.section);
    const Bstr device = Bstr::fromUtf8(o.device);
    if (!check(log->hrInitLog(section.get(), device.get()), "hrInitLog")) return 1;
    bool ok = true;
    if (!o.texts.empty()) {
        for (const std::string& t : o.texts) ok = send(log.get(), o, t) && ok;
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) ok = send(log.get(), o, line) && ok;
        }
    }
    ok = check(log->hrWriteAllLog(), "hrWriteAllLog") && ok;
    ok = check(log->hrCloseLog(), "hrCloseLog") && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        cli::parseCliOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "annalist-cli: %s\n%s", error.c_str(), cli::kUsage);
        return 2;
    }
    // Arguments that cannot be sent are refused before the server is asked for anything.
    if (options->hex)
        for (const std::string& t : options->texts)
            if (!cli::parseHexBytes(t)) {
                std::fprintf(stderr, "annalist-cli: not hexadecimal bytes: %s\n", t.c_str());
                return 2;
            }
    const int code = run(*options);
    shutdownRuntime();
    return code;
}
