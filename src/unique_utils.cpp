#include "unique_utils.h"

#include "application.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nothing legitimate keeps a connection open: the one message fits in a
// single write. With MaxConnections this bounds what clients can make the
// GUI thread hold.
constexpr int IdleTimeoutMs = 2000;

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

void Drop(QLocalSocket *connection)
{
    connection->abort();
    connection->deleteLater();
}

} // namespace

TUniqueInstance::TUniqueInstance(const QString &identifier) : Identifier(identifier) {}

TUniqueInstance::~TUniqueInstance()
{
    delete IpcClient;
    // Closing the server removes its socket file; only then may the lock go.
    delete IpcServer;
    ReleaseLock();
}

bool TUniqueInstance::IsRunning()
{
    if (!IpcClient)
        IpcClient = new QLocalSocket();
    const QString path = ServerPath(Identifier);
    IpcClient->setServerName(path.isEmpty() ? Identifier : path);

    if (LockFd >= 0 && LockedName == Identifier)
        return IpcServer && IpcServer->isListening();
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
    if (!IpcServer) {
        IpcServer = new QLocalServer();
        QObject::connect(IpcServer, &QLocalServer::newConnection, IpcServer,
                         [this] { AcceptConnections(); });
    }
    delete IpcClient;
    IpcClient = nullptr;
    if (IpcServer->isListening())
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

    // A socket file left by a copy that died is stale: we hold its lock.
    const QString path = ServerPath(name);
    QLocalServer::removeServer(path);
    IpcServer->setMaxPendingConnections(MaxConnections);
    IpcServer->setListenBacklogSize(MaxConnections);
    if (!IpcServer->listen(path)) {
        ReleaseLock();
        FailToCreate(name);
    }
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
    while (QLocalSocket *connection = IpcServer->nextPendingConnection()) {
        // Accepted and pending connections are all children of the server.
        const auto open = IpcServer->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly).size();
        if (open > MaxConnections || !PeerIsSameUser(connection->socketDescriptor())) {
            Drop(connection);
            continue;
        }
        // One byte over the limit is enough to tell an oversize message.
        connection->setReadBufferSize(MaxMessageSize + 1);
        QObject::connect(connection, &QLocalSocket::readyRead, connection,
                         [this, connection] { ReadMessage(connection); });
        QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        QTimer::singleShot(IdleTimeoutMs, connection, [connection] { Drop(connection); });
        if (connection->bytesAvailable() > 0)
            ReadMessage(connection);
    }
}

void TUniqueInstance::ReadMessage(QLocalSocket *connection)
{
    const qint64 available = connection->bytesAvailable();
    if (available < HeaderSize)
        return;
    const QByteArray header = connection->peek(HeaderSize);
    const qint32 type = qFromBigEndian<qint32>(header.constData());
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
    if (length > quint32(MaxMessageSize - HeaderSize)) {
        Drop(connection);
        return;
    }
    const qint64 total = HeaderSize + qint64(length);
    if (available < total)
        return;
    if (available > total) { // one message per connection, nothing after it
        Drop(connection);
        return;
    }
    connection->skip(HeaderSize);
    const QByteArray payload = connection->read(length);
    Drop(connection);
    HandleMessage(type, payload);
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
    Application::Guarded([&] { handler(this, pieces, type); });
}

void TUniqueInstance::ReleaseLock()
{
    if (LockFd >= 0)
        ::close(LockFd);
    LockFd = -1;
    LockedName.clear();
}
