// VR31Bench's entry: one copy per folder (a second one asks the first to come to the front over a
// local socket named after the folder, and ends), the language, the main window and its login.
#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <iostream>
#include <string>

#include "Bench.h"
#include "MainDlg.h"
#include "kova/fs.h"

namespace {

QString instanceName(const std::filesystem::path& dir) {
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(dir.string()),
                                                     QCryptographicHash::Sha256);
    return "vr31bench-" + QString::fromLatin1(hash.toHex().left(32));
}

bool anotherCopyAnswered(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(500)) return false;
    socket.write("show\n");
    socket.waitForBytesWritten(500);
    return true;
}

// "--set-secret WHAT" replaces the user name or a secret with the line read from standard input
// (hashed before it is stored); the tool's way of changing its credentials without a window.
int setSecret(const std::string& what) {
    using vr31bench::CSecrets;
    CSecrets secrets(kova::fs::moduleDirectory());
    std::string value;
    std::getline(std::cin, value);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    bool ok = false;
    if (what == "user")
        ok = secrets.setUserName(value);
    else if (what == "password")
        ok = secrets.setSecret(CSecrets::Secret::Password, value);
    else if (what == "advanced")
        ok = secrets.setSecret(CSecrets::Secret::AdvancedCode, value);
    else if (what == "level3")
        ok = secrets.setSecret(CSecrets::Secret::Level3Code, value);
    else if (what == "level4")
        ok = secrets.setSecret(CSecrets::Secret::Level4Code, value);
    else {
        std::cerr << "vr31bench: --set-secret takes user, password, advanced, level3 or level4\n";
        return 2;
    }
    if (!ok) std::cerr << "vr31bench: could not store " << what << " (empty value?)\n";
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--set-secret") return setSecret(argv[2]);
    QApplication app(argc, argv);
    const std::filesystem::path dir = kova::fs::moduleDirectory();
    const QString name = instanceName(dir);
    if (anotherCopyAnswered(name)) return 0;

    // Listen before anything else, so a copy started meanwhile finds this one.
    QLocalServer server;
    QLocalServer::removeServer(name);  // a stale socket of a copy that crashed
    server.listen(name);
    vr31bench::CBench bench(dir);
    vr31bench::CMainDlg window(bench, {});
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            peer->deleteLater();
            window.showNormal();
            window.raise();
            window.activateWindow();
        }
    });
    window.show();
    if (!window.start()) return 0;  // login refused or cancelled: end without a message
    return app.exec();
}
