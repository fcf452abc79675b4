// A helper process for the lock tests: opens a source through CfgAccess and takes or releases
// its lock on command, so a test can hold a lock in another process.
//   setstore_lock_holder KIND SOURCE      (KIND: 1 registry, 2 INI, 3 XML)
// Commands on standard input, one per line, each answered by one line:
//   lock MS   -> "<HRESULT> <result code>"     unlock -> "<HRESULT>"
//   exit      -> ends at once, without unlocking (the lock is abandoned)
#include <cstdlib>
#include <iostream>
#include <string>

#include "kova/com/activation.h"
#include "setstore/setstore.h"

using namespace kova::com;
using namespace setstore;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ComPtr<ICfgAccess> access;
    if (FAILED(createInstance(kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER))) return 3;
    SHORT r = CFG_FAIL;
    const Bstr source = Bstr::fromUtf8(argv[2]);
    if (access->CfgOpenData(static_cast<SHORT>(std::atoi(argv[1])), source.get(), 1, nullptr, &r) !=
        S_OK)
        return 4;
    std::cout << "open " << retValName(r) << std::endl;
    std::string command;
    while (std::cin >> command) {
        if (command == "lock") {
            long ms = 0;
            std::cin >> ms;
            SHORT code = CFG_FAIL;
            const HRESULT hr = access->CfgLock(static_cast<LONG>(ms), &code);
            std::cout << hresultName(hr) << ' ' << retValName(code) << std::endl;
        } else if (command == "unlock") {
            std::cout << hresultName(access->CfgUnlock()) << std::endl;
        } else if (command == "exit") {
            std::_Exit(0);
        }
    }
    return 0;
}
