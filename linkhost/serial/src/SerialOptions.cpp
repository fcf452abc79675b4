// The process-wide options of the serial channels.
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

SerialOptions& GetSerialOptions() {
    static SerialOptions options;
    return options;
}

}  // namespace linkhost
