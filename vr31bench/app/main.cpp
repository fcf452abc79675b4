// VR31Bench's entry: one copy per folder (a second one asks the first to come to the front over a
// local socket named after the folder, and ends), the language, the main window and its login.
#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::filesystem::path dir = kova::fs::moduleDirectory();
    const QString name = instanceName(dir);
    if (anotherCopyAnswered(name)) return 0;

    vr31bench::CBench bench(dir);
    vr31bench::CMainDlg window(bench, {});
    QLocalServer server;
    QLocalServer::removeServer(name);  // a stale socket of a copy that crashed
    server.listen(name);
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
