// The viewer's entry: `tailscope` opens the window (live records on this user's socket);
// `tailscope --print FILE` writes the rows of FILE to standard output without any window.
// TAILSCOPE_DIR names the folder of TAILSCOPE.ini and Language/ (default: beside the program).
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MainWindow.h"
#include "ShippedFiles.h"
#include "kova/fs.h"
#include "tailscope/LanguageCatalog.h"
#include "tailscope/PrintRows.h"
#include "tailscope/send.h"

namespace {

std::filesystem::path viewerFolder() {
    const char* dir = std::getenv("TAILSCOPE_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::filesystem::path(dir)
                                            : kova::fs::moduleDirectory();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = viewerFolder();
    if (argc >= 2 && std::strcmp(argv[1], "--print") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: tailscope --print FILE\n");
            return 2;
        }
        tailscope::writeShippedFilesWhenMissing(folder);
        tailscope::LanguageCatalog language(folder / "Language" / "TAILSCOPE");
        language.load();
        return tailscope::printRows(argv[2], language, stdout, stderr);
    }
    // SIGTERM and SIGINT end the event loop like Exit, so the socket file is removed and the
    // settings written; they are taken through a signalfd, so no handler runs in signal context.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    QApplication app(argc, argv);
    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [stopFd] {
        signalfd_siginfo info;
        while (::read(stopFd, &info, sizeof info) == sizeof info) {
        }
        QApplication::quit();
    });
    QApplication::setApplicationName("Tailscope");
    tailscope::writeShippedFilesWhenMissing(folder);
    tailscope::MainWindow window(folder, tailscope::liveSocketPath());
    window.show();
    const int code = app.exec();
    ::close(stopFd);
    return code;
}
