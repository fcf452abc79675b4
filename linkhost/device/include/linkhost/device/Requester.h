// What a device object knows of the Comm object that issues a request: an identity (requests,
// exclusive sections and listeners are keyed by it) and the receiver of unasked data.
// Not the Comm object itself, which implements this.
#pragma once

#include <cstdint>

namespace linkhost {

class CRequester {
  public:
    virtual ~CRequester() = default;

    // Offers a block that arrived unasked; true when some sink took it. The sinks' remove flag
    // comes back in *remove; the device does not act on it. Runs on the device's worker thread.
    virtual bool FireDataReceived(std::int32_t length, const unsigned char* data, char* remove) = 0;
};

}  // namespace linkhost
