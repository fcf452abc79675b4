// tailscope-send LEVEL DEVICE MESSAGE: sends one live record, stamped now, to this user's running
// viewer. Exit 0 once the viewer has handled it, 1 when no viewer runs, 2 on any other failure.
#include <cstdio>

#include "tailscope/send.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tailscope-send LEVEL DEVICE MESSAGE\n");
        return 2;
    }
    switch (tailscope::sendLiveRecord(argv[1], argv[2], argv[3])) {
        case tailscope::SendResult::Handled:
            return 0;
        case tailscope::SendResult::NoViewer:
            std::fprintf(stderr, "tailscope-send: no viewer is running (%s)\n",
                         tailscope::liveSocketPath().c_str());
            return 1;
        case tailscope::SendResult::Failed:
            break;
    }
    std::fprintf(stderr, "tailscope-send: the viewer did not take the record\n");
    return 2;
}
