// SPDX-License-Identifier: MIT
// The single-instance channel: whatever bytes clients send to the listening
// copy, it never crashes, delivers only well-formed messages, and lets every
// connection go once its client has left, so nothing piles up.
//
// Input: one flags byte, then the bytes to send.
//   bit 0  frame the bytes as a message (type from the next four bytes)
//   bit 1  send in two writes, with the server running in between
//   bit 2  send from more clients at once than the server holds
// tests/robustness/fuzz.sh lets inputs grow past the 64 KiB a message may
// have, so that messages at the limit and just beyond it are tried; the
// seeds in fuzz/corpus/fuzz_instance_channel/ start there.

#include "application.h"
#include "fuzz_check.h"
#include "instance_channel.h"
#include "unique_utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

struct Channel {
    std::unique_ptr<TUniqueInstance> server;
    sockaddr_un address{};
    int messages = 0;
};

Channel *channel = nullptr;

int openConnections()
{
    return int(channel->server->IpcServer->Connections.size());
}

// Whether connections wait in the server's queue, not taken yet.
bool queued()
{
    pollfd listening{channel->server->IpcServer->Fd, POLLIN, 0};
    return ::poll(&listening, 1, 0) > 0;
}

void runServer()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A client socket that never blocks, since the server runs in this thread.
class Client {
public:
    Client() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) { FUZZ_CHECK(fd >= 0); }
    ~Client() { ::close(fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Tries again while the server's backlog is full; false until the
    // client is connected or refused for good.
    bool connect()
    {
        if (!connected && !refused) {
            const auto address = reinterpret_cast<const sockaddr *>(&channel->address);
            if (::connect(fd, address, sizeof channel->address) == 0)
                connected = true;
            else
                refused = errno != EAGAIN;
        }
        return connected || refused;
    }
    // All of it, the server running while the socket's buffer is full, as
    // a message near the limit may need. The server may have hung up
    // already; that is no fault of the client's.
    void send(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        QDeadlineTimer deadline(3000);
        while (connected && sent < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n =
                ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EAGAIN)
                runServer();
            else if (!(n < 0 && errno == EINTR))
                return;
        }
        FUZZ_CHECK(!connected || sent == bytes.size() || !deadline.hasExpired());
    }

    const int fd;
    bool connected = false;
    bool refused = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed, like the rest of what the target sets up.
    new QCoreApplication(*argc, *argv);
    channel = new Channel;
    // The guard's folder is the user's; a name of this process's own keeps
    // runs side by side and a copy the user runs apart.
    const QString id = QStringLiteral("Noctivo_fuzz_%1").arg(QCoreApplication::applicationPid());
    Application::SetReporter([](const QString &) { std::abort(); });
    channel->server = std::make_unique<TUniqueInstance>(id);
    // The socket file goes with the server.
    std::atexit([] { channel->server.reset(); });
    FUZZ_CHECK(!channel->server->IsRunning());
    channel->server->StartListening();
    channel->server->OnInstanceMessage = [](TUniqueInstance *, const QStringList &pieces, int count) {
        FUZZ_CHECK(count <= InstanceChannel::MaxMessageSize && pieces.size() == std::max(count, 0));
        ++channel->messages;
    };
    const QByteArray path = QFile::encodeName(TUniqueInstance::ServerPath(id));
    FUZZ_CHECK(!path.isEmpty() && size_t(path.size()) < sizeof channel->address.sun_path);
    channel->address.sun_family = AF_UNIX;
    std::memcpy(channel->address.sun_path, path.constData(), size_t(path.size()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // A well-formed message from a lone client must arrive, once.
    bool wellFormed = false;
    if ((flags & 1) && bytes.size() >= 4) {
        const qint32 type = qFromBigEndian<qint32>(bytes.constData());
        const QByteArray payload = bytes.mid(4);
        wellFormed = type <= InstanceChannel::MaxMessageSize
                     && payload.size() <= InstanceChannel::MaxMessageSize - InstanceChannel::HeaderSize;
        bytes = InstanceChannel::frameMessage(type, payload);
    }
    const qsizetype cut = (flags & 2) ? bytes.size() / 2 : bytes.size();
    const int clientCount = (flags & 4) ? TUniqueInstance::MaxConnections + 2 : 1;

    // Clients beyond the server's backlog may be refused; that is its limit
    // at work. The server runs while they connect, as it would.
    const int messagesBefore = channel->messages;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<Client>());
    const auto connecting = [&] {
        return std::any_of(clients.begin(), clients.end(), [](const auto &c) { return !c->connect(); });
    };
    QDeadlineTimer connectDeadline(3000);
    while (connecting() && !connectDeadline.hasExpired())
        runServer();
    FUZZ_CHECK(!connecting());
    FUZZ_CHECK(clients.front()->connected);
    for (const auto &client : clients)
        client->send(bytes.left(cut));
    runServer();
    for (const auto &client : clients)
        client->send(bytes.mid(cut));
    runServer();
    clients.clear();

    // Leaving clients are let go at once, not only at the deadline the
    // server gives a connection for its message: within a few turns of the
    // event loop, counted rather than timed, so that a fuzzer that gets
    // little of the processors does not pass for a server that waits.
    for (int turn = 0; (openConnections() > 0 || queued()) && turn < 200; ++turn)
        runServer();
    FUZZ_CHECK(openConnections() == 0 && !queued());
    // One message per connection at most.
    FUZZ_CHECK(channel->messages - messagesBefore <= clientCount);
    if (wellFormed && clientCount == 1)
        FUZZ_CHECK(channel->messages - messagesBefore == 1);
    FUZZ_CHECK(channel->server->IpcServer);
    return 0;
}
