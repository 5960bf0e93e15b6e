#include "unique_utils.h"

#include "application.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Nothing legitimate keeps a connection open: the one message fits in a
// single write. With MaxConnections this bounds what clients can make the
// GUI thread hold.
constexpr int IdleTimeoutMs = 2000;
// How long accepting rests when the process is out of descriptors or memory.
constexpr int AcceptRetryMs = 100;

bool IsPrivateDirectory(const QByteArray &path, bool followLinks)
{
    struct stat st {};
    const int rc = followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

QString RegistrationName(const QString &identifier)
{
    // Percent-encoding keeps any identifier a single, unambiguous file name.
    return QString::fromLatin1(identifier.toUtf8().toPercentEncoding()) + QLatin1Char('@') +
           TUniqueInstance::DesktopToken(qgetenv("DISPLAY"));
}

enum class LockResult { Taken, Busy, Failed };

// The lock file sits beside the socket. flock() belongs to the open file,
// so the kernel drops it when the process dies, kill -9 included; O_CLOEXEC
// keeps programs we start (a browser) from inheriting and outliving it.
LockResult TryLock(const QString &socketPath, int *fd)
{
    const QByteArray path = QFile::encodeName(socketPath + QLatin1String(".lock"));
    *fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (*fd < 0)
        return LockResult::Failed;
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::Taken;
    const bool busy = errno == EWOULDBLOCK;
    ::close(*fd);
    *fd = -1;
    return busy ? LockResult::Busy : LockResult::Failed;
}

[[noreturn]] void FailToCreate(const QString &name)
{
    // The server object has no component name, hence the leading ": ".
    throw EError(QStringLiteral(": Failed to create message window ") + name);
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
    QTimer Idle;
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

TUniqueInstance::TUniqueInstance(const QString &identifier) : Identifier(identifier) {}

TUniqueInstance::~TUniqueInstance()
{
    // Closing the server removes its socket file; only then may the lock go.
    IpcServer.reset();
    ReleaseLock();
}

bool TUniqueInstance::IsRunning()
{
    const QString path = ServerPath(Identifier);
    IpcClient = path.isEmpty() ? Identifier : path;

    if (LockFd >= 0 && LockedName == Identifier)
        return IpcServer != nullptr;
    // Without a private directory nothing can be registered; StartListening
    // reports that.
    if (path.isEmpty())
        return false;

    // Holding the lock is what "running" means, so probe and start are one
    // step: whoever gets it first is the only copy, and the probe sends
    // nothing that a running copy could notice.
    int fd = -1;
    switch (TryLock(path, &fd)) {
    case LockResult::Busy:
        return true;
    case LockResult::Failed:
        return false;
    case LockResult::Taken:
        break;
    }
    if (LockFd >= 0) {
        // This guard already serves under a numbered name; keep that lock.
        ::close(fd);
        return false;
    }
    LockFd = fd;
    LockedName = Identifier;
    return false;
}

void TUniqueInstance::StartListening(bool global)
{
    IpcClient.clear();
    if (IpcServer)
        return;

    QString name = Identifier;
    if (global) {
        if (LockFd < 0 || LockedName != Identifier) {
            ReleaseLock();
            const QString path = ServerPath(name);
            if (path.isEmpty() || TryLock(path, &LockFd) != LockResult::Taken)
                FailToCreate(name);
            LockedName = name;
        }
    } else {
        // A probe of the bare name must not find this server, so the bare
        // name's lock goes too; the first free instance number is ours.
        ReleaseLock();
        for (int instance = 1; LockFd < 0; ++instance) {
            name = Identifier + QLatin1Char('_') + QString::number(instance);
            const QString path = ServerPath(name);
            const LockResult result = path.isEmpty() ? LockResult::Failed : TryLock(path, &LockFd);
            if (result == LockResult::Failed || (result == LockResult::Busy && instance == 1000))
                FailToCreate(name);
        }
        LockedName = name;
    }

    if (!Listen(ServerPath(name))) {
        ReleaseLock();
        FailToCreate(name);
    }
}

bool TUniqueInstance::Listen(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray file = QFile::encodeName(path);
    // A socket file left by a copy that died is stale: we hold its lock.
    ::unlink(file.constData());

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Two bytes to spare, not one: the longest path stays what earlier
    // versions took, so a name either registers with every version or with
    // none.
    if (file.size() + 2 > qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));

    // Whatever fails below, the server's destructor closes what it opened.
    auto server = std::make_unique<TServer>();
    server->Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->Fd < 0 || ::bind(server->Fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    server->Path = path;
    if (::listen(server->Fd, MaxConnections) != 0)
        return false;
    server->Incoming = new QSocketNotifier(server->Fd, QSocketNotifier::Read);
    QObject::connect(server->Incoming, &QSocketNotifier::activated, server->Incoming,
                     [this] { Application::Guarded([this] { AcceptConnections(); }); });
    IpcServer = std::move(server);
    return true;
}

QByteArray TUniqueInstance::FrameMessage(qint32 type, const QByteArray &payload)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToBigEndian<qint32>(type, frame.data());
    qToBigEndian<quint32>(quint32(payload.size()), frame.data() + 4);
    return frame + payload;
}

QStringList TUniqueInstance::SplitPieces(const QString &text, int count)
{
    QStringList pieces;
    if (count <= 0)
        return pieces;
    pieces.resize(count);
    const QChar separator(1);
    qsizetype start = 0;
    qsizetype end = text.indexOf(separator, start);
    int next = 0;
    // start == end is an empty piece, which ends the split.
    while (start < end && next < count) {
        pieces[next++] = text.mid(start, end - start);
        start = end + 1;
        end = text.indexOf(separator, start);
    }
    return pieces;
}

QString TUniqueInstance::ServerPath(const QString &name)
{
    const QString directory = RuntimeDirectory();
    if (directory.isEmpty())
        return {};
    return directory + QLatin1Char('/') + RegistrationName(name) + QLatin1String(".socket");
}

QString TUniqueInstance::RuntimeDirectory()
{
    // Only a directory that is ours alone keeps other users from taking the
    // name before us or talking to the running copy.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivateDirectory(runtime, true))
        return QFile::decodeName(runtime);

    const QByteArray fallback = "/tmp/noctivo-" + QByteArray::number(::geteuid());
    if (::mkdir(fallback.constData(), 0700) == 0)
        ::chmod(fallback.constData(), 0700); // the umask may have taken bits
    else if (errno != EEXIST)
        return {};
    // Someone else may have made it first; then it is not ours to use.
    if (!IsPrivateDirectory(fallback, false))
        return {};
    return QFile::decodeName(fallback);
}

QString TUniqueInstance::DesktopToken(const QByteArray &display)
{
    if (display.isEmpty())
        return QStringLiteral("nodisplay");
    // [host]:number[.screen]; the screen and a "unix" host name the same desktop.
    QByteArray desktop = display;
    const qsizetype colon = desktop.lastIndexOf(':');
    if (colon >= 0) {
        const qsizetype dot = desktop.indexOf('.', colon);
        if (dot >= 0)
            desktop.truncate(dot);
        if (desktop.left(colon) == "unix")
            desktop.remove(0, colon);
    }
    return QString::fromLatin1(desktop.toPercentEncoding());
}

bool TUniqueInstance::PeerIsSameUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == ::geteuid();
}

void TUniqueInstance::AcceptConnections()
{
    for (;;) {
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
        if (IpcServer->Connections.size() >= size_t(MaxConnections) || !PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto owned = std::make_unique<TConnection>(fd);
        TConnection *connection = owned.get();
        QObject::connect(&connection->Readable, &QSocketNotifier::activated, &connection->Readable,
                         [this, connection] { Application::Guarded([&] { ReadMessage(connection); }); });
        connection->Idle.setSingleShot(true);
        QObject::connect(&connection->Idle, &QTimer::timeout, &connection->Idle,
                         [this, connection] { Application::Guarded([&] { Drop(connection); }); });
        connection->Idle.start(IdleTimeoutMs);
        IpcServer->Connections.push_back(std::move(owned));
    }
}

void TUniqueInstance::ReadMessage(TConnection *connection)
{
    // One byte over the limit is enough to tell an oversize message.
    QByteArray &received = connection->Received;
    bool ended = false;
    char chunk[4096];
    while (received.size() <= MaxMessageSize) {
        const size_t room = size_t(MaxMessageSize + 1 - received.size());
        const ssize_t got = ::recv(connection->Fd, chunk, std::min(room, sizeof chunk), 0);
        if (got > 0)
            received.append(chunk, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else {
            // Nothing more for now, or the client has gone (hung up or failed).
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }

    const qsizetype available = received.size();
    if (available >= HeaderSize) {
        const qint32 type = qFromBigEndian<qint32>(received.constData());
        const quint32 length = qFromBigEndian<quint32>(received.constData() + 4);
        const qsizetype total = HeaderSize + qsizetype(length);
        // Too long, or anything after the message: one message per
        // connection, nothing after it.
        if (length > quint32(MaxMessageSize - HeaderSize) || available > total) {
            Drop(connection);
            return;
        }
        if (available == total) {
            const QByteArray payload = received.sliced(HeaderSize);
            Drop(connection);
            HandleMessage(type, payload);
            return;
        }
    }
    // A message cut short by a client that has left will never complete.
    if (ended)
        Drop(connection);
}

void TUniqueInstance::Drop(TConnection *connection)
{
    std::erase_if(IpcServer->Connections, [connection](const auto &open) { return open.get() == connection; });
}

void TUniqueInstance::HandleMessage(qint32 type, const QByteArray &payload)
{
    if (!OnInstanceMessage)
        return;
    // A payload this size cannot fill more entries than it has bytes; a
    // larger count would only make us allocate on the sender's say-so.
    if (type > MaxMessageSize)
        return;
    const QStringList pieces = SplitPieces(QString::fromLatin1(payload), type);
    // A copy, so that a handler which replaces itself does not pull the
    // function from under its own call.
    const TOnUniqueInstanceMessage handler = OnInstanceMessage;
    handler(this, pieces, type);
}

void TUniqueInstance::ReleaseLock()
{
    if (LockFd >= 0)
        ::close(LockFd);
    LockFd = -1;
    LockedName.clear();
}
