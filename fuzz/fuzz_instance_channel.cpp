// The single-instance channel: whatever bytes clients send to the listening
// copy, it never crashes, delivers only well-formed messages, and lets every
// connection go once its client has left, so nothing piles up.
//
// Input: one flags byte, then the bytes to send.
//   bit 0  frame the bytes as a message (type from the next four bytes)
//   bit 1  send in two writes, with the server running in between
//   bit 2  send from more clients at once than the server takes

#include "application.h"
#include "unique_utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Channel {
    QTemporaryDir runtime;
    std::unique_ptr<TUniqueInstance> server;
    QString path;
    int messages = 0;
};

Channel *channel = nullptr;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

int openConnections()
{
    return int(channel->server->IpcServer->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly).size());
}

void runServer()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication app(*argc, *argv);
    channel = new Channel;
    // QTemporaryDir makes its folder private, as the runtime directory is.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(channel->runtime.path()));
    Application::SetReporter([](const QString &) { std::abort(); });
    channel->server = std::make_unique<TUniqueInstance>(QStringLiteral("Noctivo_fuzz"));
    check(!channel->server->IsRunning());
    channel->server->StartListening();
    channel->server->OnInstanceMessage = [](TUniqueInstance *, const QStringList &pieces, int count) {
        check(count <= TUniqueInstance::MaxMessageSize && pieces.size() == std::max(count, 0));
        ++channel->messages;
    };
    channel->path = TUniqueInstance::ServerPath(QStringLiteral("Noctivo_fuzz"));
    check(!channel->path.isEmpty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if ((flags & 1) && bytes.size() >= 4) {
        const qint32 type = qFromBigEndian<qint32>(bytes.constData());
        bytes = TUniqueInstance::FrameMessage(type, bytes.mid(4));
    }
    const qsizetype cut = (flags & 2) ? bytes.size() / 2 : bytes.size();
    const int clients = (flags & 4) ? TUniqueInstance::MaxConnections + 2 : 1;

    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(channel->path);
        check(socket->waitForConnected(1000));
        sockets.push_back(std::move(socket));
    }
    for (const auto &socket : sockets) {
        socket->write(bytes.left(cut));
        socket->flush();
    }
    runServer();
    for (const auto &socket : sockets) {
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->write(bytes.mid(cut));
            socket->flush();
        }
    }
    runServer();
    for (const auto &socket : sockets)
        socket->disconnectFromServer();
    sockets.clear();

    // Well before the server's idle timeout: leaving clients are let go at
    // once, not only when the timeout catches them.
    QDeadlineTimer deadline(1000);
    while (openConnections() > 0 && !deadline.hasExpired())
        runServer();
    check(openConnections() == 0);
    check(channel->server->IpcServer->isListening());
    return 0;
}
