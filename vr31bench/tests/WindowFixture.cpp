// Linked once into every window test program.
#include "WindowFixture.h"

// fontconfig keeps its caches until the process ends; they are the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
