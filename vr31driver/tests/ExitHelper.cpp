// Test helper: opens the serial link to the module on the COM port given, sends 'A' and returns
// from main with the link still open, so that the library's unloading has to release it.
#include <cstdlib>

#include "vr31driver/OVR31Dev.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    OVR31Dev dev;
    if (dev.iOpenSerial(std::atoi(argv[1]), 19200) != 0) return 3;
    tReturnData ret;
    return dev.iCommand_A(&ret) == 0 ? 0 : 4;
}
