// A client process for the server tests: registers with the log server, sends records and then
// waits to be killed, so that the tests see what the server does with a client that dies.
//   client_helper <section> <device> <records>   prints "sent" once every call returned S_OK
#include <cstdlib>
#include <iostream>
#include <string>

#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"

int main(int argc, char** argv) {
    using namespace kova::com;
    if (argc != 4) {
        std::cerr << "usage: client_helper <section> <device> <records>\n";
        return 1;
    }
    setServerStartTimeout(std::chrono::seconds(60));
    ComPtr<annalist::IAnnalist> log;
    if (createInstance(annalist::kAnnalistProgId, &log, CLSCTX_LOCAL_SERVER) != S_OK) return 2;
    if (log->hrInitLog(Bstr::fromUtf8(argv[1]).get(), Bstr::fromUtf8(argv[2]).get()) != S_OK)
        return 3;
    const int records = std::atoi(argv[3]);
    for (int i = 0; i < records; ++i)
        if (log->hrLog(Bstr::fromUtf8("queued " + std::to_string(i)).get(), 1, 1) != S_OK) return 4;
    std::cout << "sent" << std::endl;
    std::string line;
    std::getline(std::cin, line);  // killed before its input ends
    return 0;
}
