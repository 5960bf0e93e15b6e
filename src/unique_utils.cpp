// SPDX-License-Identifier: MIT
#include "unique_utils.h"

#include "errors.h"
#include "instance_channel.h"
#include "instance_registry.h"

#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Nothing legitimate keeps a connection open: the one message fits in a
// single write, sent as soon as the connection is made. A connection that
// has not brought a whole message within this is dropped, so that slow ones
// let go of their room soon, not only when a new one needs it.
constexpr int FrameDeadlineMs = 1000;
// Connections taken at one turn of the event loop: a flood of them leaves
// turns to the rest of the program, and to the connections already held,
// whose messages are read before a quarter of the room could have filled
// with newer ones, let alone all of it.
constexpr int AcceptBatch = TUniqueInstance::MaxConnections / 4;
// How long accepting rests when the process is out of descriptors or memory.
constexpr int AcceptRetryMs = 100;

QString Why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

struct TUniqueInstance::TConnection {
    explicit TConnection(int fd) : Fd(fd), Readable(fd, QSocketNotifier::Read) {}
    ~TConnection()
    {
        // The notifier must let go of the descriptor before it is closed.
        Readable.setEnabled(false);
        ::close(Fd);
    }
    TConnection(const TConnection &) = delete;
    TConnection &operator=(const TConnection &) = delete;

    const int Fd;
    QSocketNotifier Readable;
    QTimer Deadline;
    QByteArray Received;
};

TUniqueInstance::TServer::~TServer()
{
    Connections.clear();
    delete Incoming;
    if (!Path.isEmpty())
        ::unlink(QFile::encodeName(Path).constData());
    if (Fd >= 0)
        ::close(Fd);
}

TUniqueInstance::TUniqueInstance(const QString &identifier) : Identifier(identifier)
{}

TUniqueInstance::~TUniqueInstance()
{
    // Closing the server removes its socket file; only then may the
    // registration go.
    IpcServer.reset();
    m_registration.reset();
}

std::unique_ptr<InstanceRegistry::Claim> TUniqueInstance::claim(const QString &name)
{
    m_claimFailure.clear();
    return platform().claimInstance(name, &m_claimFailure);
}

void TUniqueInstance::failToCreate(const QString &why) const
{
    throw EError(QStringLiteral("cannot start: ") + EscapeInvisible(why));
}

bool TUniqueInstance::ourCopyAnswers(const QString &name)
{
    // A copy on another desktop that shares our name still listens on the
    // socket file; a file nobody answers on is stale.
    const std::optional<sockaddr_un> address = InstanceChannel::socketAddress(ServerPath(name));
    return address && InstanceChannel::answers(*address);
}

QString TUniqueInstance::strangerHolding(const QString &name)
{
    const QString stranger = platform().foreignHolder(name);
    if (stranger.isEmpty())
        return {};
    return QStringLiteral("another program (%1) holds the name %2 on this desktop; end it, then start again")
        .arg(EscapeInvisible(stranger), name);
}

bool TUniqueInstance::IsRunning()
{
    const QString path = ServerPath(Identifier);
    IpcClient = path.isEmpty() ? Identifier : path;

    if (m_registration)
        return IpcServer != nullptr;
    // Holding the registration is what "running" means, so probe and start
    // are one step: whoever gets it first is the only copy, and the probe
    // sends nothing that a running copy could notice. A failed claim is no
    // answer; StartListening reports it.
    auto taken = claim(Identifier);
    if (!taken) {
        if (!m_claimFailure.isEmpty())
            return false;
        // Held by one of ours, or by a stranger: a copy of ours answers on
        // its socket (our private folder), or marks what holds the name.
        if (ourCopyAnswers(Identifier))
            return true;
        m_claimFailure = strangerHolding(Identifier);
        return m_claimFailure.isEmpty();
    }
    // Free, yet a copy of ours answers: a stranger took the name from it and
    // let go again. That copy still runs.
    if (ourCopyAnswers(Identifier))
        return true;
    m_registration = std::move(taken);
    return false;
}

void TUniqueInstance::StartListening()
{
    IpcClient.clear();
    if (IpcServer)
        return;

    if (!m_registration) {
        m_registration = claim(Identifier);
        if (!m_registration && m_claimFailure.isEmpty())
            m_claimFailure = strangerHolding(Identifier);
        if (!m_registration)
            failToCreate(m_claimFailure.isEmpty() ? QStringLiteral("another copy runs") : m_claimFailure);
    }

    // The registration is the guard; the socket only carries messages from
    // later starts. Without it this copy runs all the same, and says so once.
    QString problem = m_registration->channelProblem;
    if (!listen(m_registration->channelPath, &problem))
        qWarning("%s", qPrintable(QStringLiteral("later starts cannot reach this copy: ") + EscapeInvisible(problem)));
}

bool TUniqueInstance::listen(const QString &path, QString *detail)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const auto fail = [&](const QString &why) {
        *detail = QStringLiteral("%1 (in %2)").arg(why, info.path());
        return false;
    };
    const std::optional<sockaddr_un> address = InstanceChannel::socketAddress(path);
    if (!address)
        return fail(QStringLiteral("the path of %1 is too long for a socket").arg(info.fileName()));

    // We hold the registration, so a socket file left by a copy that died is
    // stale; one that still answers is not ours to take.
    if (InstanceChannel::answers(*address))
        return fail(QStringLiteral("%1 is in use by another process").arg(info.fileName()));
    ::unlink(address->sun_path);

    // Whatever fails below, the server's destructor closes what it opened.
    auto server = std::make_unique<TServer>();
    server->Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->Fd < 0)
        return fail(QStringLiteral("cannot make a socket: ") + Why(errno));
    if (::bind(server->Fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        const QString why = Why(errno);
        return fail(QStringLiteral("cannot create %1: %2").arg(info.fileName(), why));
    }
    server->Path = path;
    // A long queue: a command waits there while slow connections are let
    // go, rather than being refused at once.
    if (::listen(server->Fd, SOMAXCONN) != 0) {
        const QString why = Why(errno);
        return fail(QStringLiteral("cannot listen on %1: %2").arg(info.fileName(), why));
    }
    server->Incoming = new QSocketNotifier(server->Fd, QSocketNotifier::Read);
    QObject::connect(server->Incoming, &QSocketNotifier::activated, server->Incoming,
                     [this] { Guarded([this] { acceptConnections(); }); });
    IpcServer = std::move(server);
    return true;
}

QString TUniqueInstance::ServerPath(const QString &name)
{
    return InstanceRegistry::channelPath(name);
}

bool TUniqueInstance::PeerIsSameUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer
           && peer.uid == ::geteuid();
}

void TUniqueInstance::acceptConnections()
{
    for (int taken = 0; taken < AcceptBatch; ++taken) {
        const int fd = ::accept4(IpcServer->Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the connection stays queued
                // and the notifier would fire again at once, so rest a while.
                QSocketNotifier *incoming = IpcServer->Incoming;
                incoming->setEnabled(false);
                QTimer::singleShot(AcceptRetryMs, incoming, [incoming] { incoming->setEnabled(true); });
            }
            return;
        }
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        // Every connection held is one still waiting for its message: one
        // makes way, so a new one always finds room. A client writes its
        // whole message at once, so one that has sent a part of it and no
        // more is the one that dribbles, and goes first; the oldest of them,
        // else the oldest of all. A command whose sender was held up between
        // its connect and its write keeps its place so. What the one that
        // goes has sent by now still counts.
        if (IpcServer->Connections.size() >= size_t(MaxConnections)) {
            const auto &held = IpcServer->Connections;
            const auto partial =
                std::find_if(held.begin(), held.end(), [](const auto &open) { return !open->Received.isEmpty(); });
            readMessage(partial != held.end() ? partial->get() : held.front().get(), true);
            if (!IpcServer)
                return;
        }
        auto owned = std::make_unique<TConnection>(fd);
        TConnection *connection = owned.get();
        QObject::connect(&connection->Readable, &QSocketNotifier::activated, &connection->Readable,
                         [this, connection] { Guarded([&] { readMessage(connection, false); }); });
        connection->Deadline.setSingleShot(true);
        QObject::connect(&connection->Deadline, &QTimer::timeout, &connection->Deadline,
                         [this, connection] { Guarded([&] { readMessage(connection, true); }); });
        connection->Deadline.start(FrameDeadlineMs);
        IpcServer->Connections.push_back(std::move(owned));
        // A client sends its message as it connects, so it has mostly come
        // while the connection waited to be taken: read before newer ones
        // could push it out. The handler may end the server.
        readMessage(connection, false);
        if (!IpcServer)
            return;
    }
}

void TUniqueInstance::readMessage(TConnection *connection, bool deadline)
{
    // At the deadline what has come is read first: a busy event loop may
    // come to the timer before it comes to the socket.
    const InstanceChannel::Reading reading = InstanceChannel::readMessage(connection->Fd, connection->Received);
    if (reading.state == InstanceChannel::Reading::Waiting && !deadline)
        return;
    if (reading.state != InstanceChannel::Reading::Complete) {
        drop(connection);
        return;
    }
    // The sender may wait for an answer on the same connection.
    m_replyFd = OnInstanceMessage ? ::fcntl(connection->Fd, F_DUPFD_CLOEXEC, 0) : -1;
    const auto closeReply = qScopeGuard([this] {
        if (m_replyFd >= 0)
            ::close(std::exchange(m_replyFd, -1));
    });
    drop(connection);
    handleMessage(reading.type, reading.payload);
}

int TUniqueInstance::TakeReplySocket()
{
    return std::exchange(m_replyFd, -1);
}

void TUniqueInstance::drop(TConnection *connection)
{
    std::erase_if(IpcServer->Connections, [connection](const auto &open) { return open.get() == connection; });
}

void TUniqueInstance::handleMessage(qint32 type, const QByteArray &payload)
{
    if (!OnInstanceMessage)
        return;
    // A payload this size cannot fill more entries than it has bytes; a
    // larger count would only make us allocate on the sender's say-so.
    if (type > InstanceChannel::MaxMessageSize)
        return;
    const QStringList pieces = InstanceChannel::splitPieces(QString::fromLatin1(payload), type);
    // A copy, so that a handler which replaces itself does not pull the
    // function from under its own call.
    const TOnUniqueInstanceMessage handler = OnInstanceMessage;
    handler(this, pieces, type);
}
