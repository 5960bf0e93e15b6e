// SPDX-License-Identifier: MIT
#include "instance_registry.h"

#include "platform/platform_choice.h"

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace InstanceRegistry {

const QString Identifier = QStringLiteral("Noctivo_app");

namespace {

// flock() belongs to the open file, so the kernel drops it when the process
// dies, kill -9 included; O_CLOEXEC keeps programs we start (a browser) from
// inheriting and outliving it. The holder removes the file before it lets
// go, so a copy that locked a file just removed sees that the name no longer
// leads to it and tries again with a fresh one.
class LockClaim : public Claim {
public:
    ~LockClaim() override
    {
        for (const auto &[fd, path] : m_locks) {
            forget(path);
            ::unlink(path.constData());
            ::close(fd);
        }
    }
    void add(int fd, const QByteArray &path)
    {
        m_locks.emplace_back(fd, path);
        const std::lock_guard lock(heldLock());
        held().push_back(path);
    }
    bool empty() const { return m_locks.empty(); }

    // The lock files that claims hold now, for an end that runs no destructor.
    static std::vector<QByteArray> heldFiles()
    {
        const std::lock_guard lock(heldLock());
        return held();
    }

private:
    // Never destroyed: a claim may outlive the other statics at the exit.
    static std::mutex &heldLock()
    {
        static auto *m = new std::mutex;
        return *m;
    }
    static std::vector<QByteArray> &held()
    {
        static auto *files = new std::vector<QByteArray>;
        return *files;
    }
    static void forget(const QByteArray &path)
    {
        const std::lock_guard lock(heldLock());
        std::erase(held(), path);
    }

    std::vector<std::pair<int, QByteArray>> m_locks;
};

// Locks `lockFile`: its descriptor, or -1 with *error empty when another
// process holds it, or -1 with *error saying what went wrong.
int takeLock(const QString &lockFile, QString *error)
{
    const QByteArray path = QFile::encodeName(lockFile);
    const auto fail = [&](const char *what) {
        *error = QStringLiteral("cannot %1 the lock file %2: %3")
                     .arg(QLatin1String(what), lockFile, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail("open");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return -1;
            errno = err;
            return fail("lock");
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return fail("lock");
}

} // namespace

std::vector<QByteArray> heldLockFiles()
{
    return LockClaim::heldFiles();
}

// The name is locked in each private folder there is: a second start whose
// runtime folder differs (su, cron, env -i, a sandbox) or is not set still
// meets the first in the other one.
std::unique_ptr<Claim> DesktopClaims::claimInstance(const QString &name, QString *error)
{
    return claimLocks(name, {desktopKey()}, error);
}

std::unique_ptr<Claim> claimLocks(const QString &name, const QStringList &desktops, QString *error)
{
    QString problem;
    const QStringList folders = privateFolders(&problem);
    if (folders.isEmpty()) {
        *error = problem;
        return nullptr;
    }
    auto claim = std::make_unique<LockClaim>();
    for (const QString &desktop : desktops) {
        for (const QString &folder : folders) {
            const QString base = folder + QLatin1Char('/') + channelBase(folder, name, desktop);
            QString failure;
            const int fd = takeLock(base + QLatin1String(".lock"), &failure);
            if (fd < 0 && failure.isEmpty())
                return nullptr;
            if (fd < 0) {
                problem = failure;
                continue;
            }
            if (claim->empty())
                claim->channelPath = base + QLatin1String(".socket");
            claim->add(fd, QFile::encodeName(base + QLatin1String(".lock")));
        }
    }
    if (claim->empty()) {
        *error = problem;
        return nullptr;
    }
    return claim;
}

QString DesktopClaims::foreignHolder(const QString &)
{
    return {};
}

QString DesktopClaims::otherUsersCopy(const QString &)
{
    return {};
}

QString channelPath(const QString &name, QString *problem)
{
    const QString folder = privateFolder(problem);
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + channelBase(folder, name) + QLatin1String(".socket");
}

namespace {
// Only a folder that is ours alone keeps other users from taking the name
// before us or talking to the running copy.
bool oursAlone(const QByteArray &folder)
{
    struct stat st {};
    return folder.startsWith('/') && ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}
} // namespace

QString privateFolder(QString *problem)
{
    const QStringList folders = privateFolders(problem);
    return folders.isEmpty() ? QString() : folders.first();
}

QStringList privateFolders(QString *problem)
{
    const QByteArray uid = QByteArray::number(::geteuid());
    QString ignored;
    QStringList folders;
    const QString own = choosePrivateFolder("/run/user/" + uid, "/tmp/noctivo-" + uid, problem ? problem : &ignored);
    if (!own.isEmpty())
        folders << own;
    // The session's runtime folder, where it is ours alone: where the system
    // made no /run/user/<uid> (no logind: containers, su and sudo sessions),
    // another user could otherwise keep us from starting by making
    // /tmp/noctivo-<uid> first.
    const QByteArray runtime = currentSession().runtimeDir;
    if (oursAlone(runtime) && !folders.contains(QFile::decodeName(runtime))) {
        folders << QFile::decodeName(runtime);
        if (problem)
            problem->clear();
    }
    return folders;
}

QString choosePrivateFolder(const QByteArray &preferred, const QByteArray &fallback, QString *problem)
{
    struct stat st {};
    if (oursAlone(preferred))
        return QFile::decodeName(preferred);

    const QString name = QFile::decodeName(fallback);
    const auto refuse = [&](const QString &what) {
        *problem = what;
        return QString();
    };
    // Anyone may make a name in /tmp, so another user can have made this one
    // first; the folder then names itself, and whoever owns it (or root) has
    // to remove it.
    const QString removeIt = QStringLiteral("; have it removed (by its owner or root), then start again");
    if (::mkdir(fallback.constData(), 0700) == 0)
        ::chmod(fallback.constData(), 0700); // the umask may have taken bits
    else if (errno != EEXIST)
        return refuse(QStringLiteral("the folder %1 cannot be created: %2")
                          .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    if (::lstat(fallback.constData(), &st) != 0)
        return refuse(QStringLiteral("the folder %1 cannot be examined: %2")
                          .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISLNK(st.st_mode))
        return refuse(QStringLiteral("%1 is a link where a folder of yours belongs").arg(name) + removeIt);
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("%1 is a file where a folder of yours belongs").arg(name) + removeIt);
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("the folder %1 belongs to user %2, not to you (user %3)")
                          .arg(name)
                          .arg(st.st_uid)
                          .arg(::geteuid())
                      + removeIt);
    if ((st.st_mode & 07777) != 0700)
        return refuse(QStringLiteral("the folder %1 is open to others (mode %2); make it yours alone with "
                                     "\"chmod 700 %1\", then start again")
                          .arg(name)
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return name;
}

QString xwaylandKey(const QByteArray &display)
{
    return QStringLiteral("xwayland-") + desktopToken(display);
}

QString channelBase(const QString &folder, const QString &name, const QString &desktop)
{
    // Percent-encoding keeps any identifier a single, unambiguous file name.
    const QString base = QString::fromLatin1(name.toUtf8().toPercentEncoding()) + QLatin1Char('@')
                         + (desktop.isEmpty() ? desktopKey() : desktop);
    const qsizetype longest = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
    if (QFile::encodeName(folder + QLatin1Char('/') + base + QLatin1String(".socket")).size() <= longest)
        return base;
    return QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace InstanceRegistry
