// SPDX-License-Identifier: MIT
#include "application.h"
#include "instance_channel.h"
#include "unique_utils.h"
#include "write_all.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test binary doubles as the "other copy" for the tests that need a
// second process: started with UQ_HELPER_MODE set, it runs the guard the way
// the program does and reports through its exit code and output.
static int churn(const QString &id);

static int helperMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("UQ_HELPER_MODE") == QLatin1String("churn"))
        return churn(qEnvironmentVariable("UQ_HELPER_ID"));
    TUniqueInstance guard(qEnvironmentVariable("UQ_HELPER_ID"));
    if (guard.IsRunning())
        return 1;
    if (qEnvironmentVariable("UQ_HELPER_MODE") == QLatin1String("probe"))
        return 0;
    guard.StartListening();
    std::puts("listening");
    std::fflush(stdout);
    return app.exec();
}

// Takes and lets go of the registration over and over, as copies started and
// quit in quick succession do. While it holds it, a marker file exists that
// only one holder at a time can create. Prints how often it held it; ends
// with 3 when it found the marker taken, that is, when two held at once.
static int churn(const QString &id)
{
    const QByteArray marker = QFile::encodeName(InstanceRegistry::privateFolder() + "/" + id + ".holder");
    int held = 0;
    for (int round = 0; round < 300; ++round) {
        TUniqueInstance guard(id);
        if (guard.IsRunning())
            continue;
        const int fd = ::open(marker, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return 3;
        ::close(fd);
        ++held;
        ::usleep(200);
        ::unlink(marker);
    }
    std::printf("%d\n", held);
    return 0;
}

// Runs this binary as the other copy: "probe" ends with 1 when a copy runs
// and 0 otherwise; "listen" prints a line once it listens, then stays;
// "churn" is above.
static void startHelper(QProcess &process, const QString &mode, const QString &id)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UQ_HELPER_MODE"), mode);
    env.insert(QStringLiteral("UQ_HELPER_ID"), id);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
}

static sockaddr_un socketAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    if (size_t(file.size()) < sizeof address.sun_path)
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    return address;
}

// A client of the guard's socket, as another copy of the program opens one.
// It never blocks: the server runs in this thread, and only runs while the
// client waits in the event loop.
class Client {
public:
    explicit Client(const QString &path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        const sockaddr_un address = socketAddress(path);
        // A full backlog turns a client away only for the moment.
        (void)QTest::qWaitFor([&] {
            m_connected =
                m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
            return m_connected || errno != EAGAIN;
        });
    }
    ~Client() { ::close(m_fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_connected; }

    // Writes it all, unless the server hangs up first.
    void send(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        (void)QTest::qWaitFor([&] {
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0)
                    return errno != EAGAIN;
                sent += n;
            }
            return true;
        });
    }

    // Tells the server that nothing more comes.
    void finish() { ::shutdown(m_fd, SHUT_WR); }

    // The server sends nothing, so anything but "no data yet" means it
    // closed its end.
    bool hungUp() const
    {
        char byte;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }

private:
    int m_fd;
    bool m_connected = false;
};

// Programs of the user's own that hold connections open and send a byte now
// and then, never a whole message, and connect again as soon as they are
// dropped: a script gone wrong. On a thread of their own, so that they keep
// at it while the server runs in the test's thread.
class SlowClients {
public:
    SlowClients(const QString &path, int count) : m_thread([this, path, count] { run(path, count); }) {}
    ~SlowClients()
    {
        m_stop = true;
        m_thread.join();
    }
    SlowClients(const SlowClients &) = delete;
    SlowClients &operator=(const SlowClients &) = delete;

    // How many connections they have made so far.
    int connects() const { return m_connects; }

private:
    void run(const QString &path, int count)
    {
        const sockaddr_un address = socketAddress(path);
        // The header of the largest message, then its payload, a byte at a time.
        const QByteArray header = InstanceChannel::frameMessage(
            1, QByteArray(InstanceChannel::MaxMessageSize - InstanceChannel::HeaderSize, 'x'));
        struct Slow {
            int fd = -1;
            qsizetype sent = 0;
            QDeadlineTimer nextByte;
        };
        std::vector<Slow> clients(static_cast<size_t>(count));
        while (!m_stop) {
            for (Slow &client : clients) {
                char byte;
                const ssize_t n = client.fd < 0 ? 0 : ::recv(client.fd, &byte, 1, MSG_DONTWAIT);
                if (client.fd >= 0 && (n == 0 || (n < 0 && errno != EAGAIN))) {
                    ::close(client.fd);
                    client.fd = -1;
                }
                if (client.fd < 0) {
                    client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                    if (::connect(client.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                        ::close(client.fd);
                        client.fd = -1;
                        continue;
                    }
                    ++m_connects;
                    client.sent = 0;
                    client.nextByte = QDeadlineTimer(0);
                }
                if (client.nextByte.hasExpired() && client.sent < header.size()) {
                    if (::send(client.fd, header.constData() + client.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++client.sent;
                    client.nextByte = QDeadlineTimer(100);
                }
            }
            ::usleep(2000);
        }
        for (const Slow &client : clients)
            ::close(client.fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::thread m_thread;
};

// Where the guard's listening socket is bound, from the socket itself.
static QString boundPath(const TUniqueInstance &guard)
{
    if (!guard.IpcServer)
        return {};
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(guard.IpcServer->Fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return QFile::decodeName(address.sun_path);
}

// A server as a channel's non-global one registers: under the identifier,
// "_" and the first free instance number.
static std::unique_ptr<TUniqueInstance> numberedServer(const QString &id)
{
    for (int instance = 1; instance < 1000; ++instance) {
        auto guard = std::make_unique<TUniqueInstance>(id + QLatin1Char('_') + QString::number(instance));
        if (!guard->IsRunning()) {
            guard->StartListening();
            return guard;
        }
    }
    return nullptr;
}

static int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

struct Call {
    TUniqueInstance *sender;
    QStringList pieces;
    int count;
};

static TUniqueInstance::TOnUniqueInstanceMessage recordInto(QList<Call> &calls)
{
    return [&calls](TUniqueInstance *sender, const QStringList &pieces, int count) {
        calls.append({sender, pieces, count});
    };
}

class TestUniqueUtils : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void lifecycle();
    void failureToStart_data();
    void failureToStart();
    void channelFolderCostsOnlyTheChannel();
    void longNameUsesAHashedSocket();
    void nonGlobalServerIsNotFound();
    void otherProcess();
    void programsStartedDoNotHoldTheName();
    void oneHolderAtATime();
    void desktops_data();
    void desktops();
    void channelFolder_data();
    void channelFolder();
    void runtimeFolder_data();
    void runtimeFolder();

    void messagePieces_data();
    void messagePieces();
    void droppedMessages_data();
    void droppedMessages();
    void messageWithoutHandlerChangesNothing();
    void handlerErrorIsReported();
    void tooManyConnections();
    void answersPastSlowClients_data();
    void answersPastSlowClients();
    void acceptingWaitsOutDescriptorShortage();
    void otherUserIsDroppedUnread();
    void descriptorsAreReleased();

private:
    QString freshId() { return QStringLiteral("tst_uq_%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_ids); }
    std::unique_ptr<TUniqueInstance> listeningGuard(QList<Call> *calls);
    // Connects, writes, and leaves the connection to the caller.
    std::unique_ptr<Client> send(const QString &path, const QByteArray &bytes);
    bool sendAndWait(TUniqueInstance &guard, QList<Call> &calls, qint32 type, const QByteArray &payload);

    int m_ids = 0;
};

void TestUniqueUtils::initTestCase()
{
    // The guard's folder comes from the user id, not from the environment,
    // so these tests share it with any copy the user runs; the identifiers
    // are this process's own, so nothing of such a copy is seen or disturbed.
    qputenv("DISPLAY", ":42");
    qunsetenv("WAYLAND_DISPLAY");
    const QString folder = InstanceRegistry::privateFolder();
    QVERIFY2(!folder.isEmpty(), "no private folder for the guard");
    QVERIFY(TUniqueInstance::ServerPath(QStringLiteral("x")).startsWith(folder + '/'));
}

void TestUniqueUtils::cleanupTestCase()
{
    Application::SetReporter({});
}

std::unique_ptr<TUniqueInstance> TestUniqueUtils::listeningGuard(QList<Call> *calls)
{
    auto guard = std::make_unique<TUniqueInstance>(freshId());
    if (calls)
        guard->OnInstanceMessage = recordInto(*calls);
    if (guard->IsRunning())
        return nullptr;
    guard->StartListening();
    return guard;
}

std::unique_ptr<Client> TestUniqueUtils::send(const QString &path, const QByteArray &bytes)
{
    auto client = std::make_unique<Client>(path);
    if (client->connected())
        client->send(bytes);
    return client;
}

bool TestUniqueUtils::sendAndWait(TUniqueInstance &guard, QList<Call> &calls, qint32 type, const QByteArray &payload)
{
    const auto before = calls.size();
    const auto client = send(guard.IpcServer->Path, InstanceChannel::frameMessage(type, payload));
    return QTest::qWaitFor([&] { return calls.size() > before; });
}

void TestUniqueUtils::lifecycle()
{
    const QString id = freshId();
    const QString path = TUniqueInstance::ServerPath(id);
    auto guard = std::make_unique<TUniqueInstance>(id);
    QCOMPARE(guard->Identifier, id);
    QVERIFY(guard->IpcClient.isEmpty());
    QVERIFY(!guard->IpcServer);
    QVERIFY(!guard->OnInstanceMessage);

    // Probed: the client end names the registration, nothing is registered,
    // but the probe already holds it, so a copy started at the same instant
    // sees it.
    QVERIFY(!guard->IsRunning());
    QCOMPARE(guard->IpcClient, path);
    QVERIFY(!guard->IpcServer);
    QVERIFY(!QFile::exists(path));
    QVERIFY(TUniqueInstance(id).IsRunning());

    // Listening.
    guard->StartListening();
    QVERIFY(guard->IpcClient.isEmpty());
    QVERIFY(guard->IpcServer);
    QCOMPARE(guard->IpcServer->Path, path);
    QCOMPARE(boundPath(*guard), path);
    QVERIFY(Client(path).connected());
    // Listening again changes nothing, and a listening guard finds itself.
    const TUniqueInstance::TServer *server = guard->IpcServer.get();
    guard->StartListening();
    QCOMPARE(guard->IpcServer.get(), server);
    QVERIFY(guard->IsRunning());

    // A running copy found: the second guard keeps its client end, never
    // has a server, and freeing it leaves the first untouched.
    {
        TUniqueInstance second(id);
        QVERIFY(second.IsRunning());
        QCOMPARE(second.IpcClient, path);
        QVERIFY(!second.IpcServer);
    }
    QCOMPARE(boundPath(*guard), path);
    QVERIFY(Client(path).connected());
    QVERIFY(TUniqueInstance(id).IsRunning());

    // Destroyed: the registration has ended, and nothing is left behind.
    guard.reset();
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path.chopped(qsizetype(strlen(".socket"))) + ".lock"));
    QVERIFY(!Client(path).connected());
    TUniqueInstance next(id);
    QVERIFY(!next.IsRunning());
}

void TestUniqueUtils::failureToStart_data()
{
    QTest::addColumn<QString>("taker");
    QTest::newRow("name held by a running copy") << "guard";
    QTest::newRow("socket held outside the registration") << "socket";
}

// A name held by a copy of ours is "running", and a start anyway fails with
// one plain sentence. A socket of ours that still answers while the name is
// free (a stranger took the name from that copy and let go) is a running
// copy too; starting anyway runs without the socket, which stays untouched.
void TestUniqueUtils::failureToStart()
{
    QFETCH(QString, taker);
    const QString id = freshId();
    const QString path = TUniqueInstance::ServerPath(id);
    std::unique_ptr<TUniqueInstance> first;
    int foreign = -1;
    const auto closeForeign = qScopeGuard([&] {
        if (foreign >= 0) {
            ::close(foreign);
            ::unlink(QFile::encodeName(path));
        }
    });
    if (taker == "guard") {
        first = std::make_unique<TUniqueInstance>(id);
        first->StartListening();
    } else {
        foreign = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(path);
        QCOMPARE(::bind(foreign, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(foreign, 1), 0);
    }

    auto guard = std::make_unique<TUniqueInstance>(id);
    QVERIFY(guard->IsRunning());
    if (taker == "guard") {
        try {
            guard->StartListening();
            QFAIL("StartListening did not fail");
        } catch (const EError &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("cannot start: another copy runs"));
        }
        QCOMPARE(boundPath(*first), path);
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^later starts cannot reach this copy: .* is in use"));
        guard->StartListening();
        // Still the stranger's socket (whose backlog our probes have filled).
        QVERIFY(QFileInfo(path).exists());
    }
    QVERIFY(!guard->IpcServer);
    // A failed start leaves nothing that would make a later start give up.
    first.reset();
    guard.reset();
    if (foreign >= 0) {
        ::close(foreign);
        ::unlink(QFile::encodeName(path));
        foreign = -1;
    }
    QVERIFY(!TUniqueInstance(id).IsRunning());
}

// Where the desktop itself keeps the registration (X11), a private folder
// that cannot be had (another user made /tmp/noctivo-UID first) costs the
// socket alone: one warning line that names the folder, and the copy runs.
void TestUniqueUtils::channelFolderCostsOnlyTheChannel()
{
    struct DesktopRegistry : Platform {
        std::unique_ptr<InstanceRegistry::Claim> claimInstance(const QString &, QString *) override
        {
            if (held)
                return nullptr;
            held = true;
            auto claim = std::make_unique<InstanceRegistry::Claim>();
            claim->channelProblem = QStringLiteral("the folder /tmp/noctivo-1002 belongs to user 1003, not to you");
            return claim;
        }
        bool held = false;
    };
    setPlatform(new DesktopRegistry);
    const auto restore = qScopeGuard([] { setPlatform(nullptr); });

    const QString id = freshId();
    TUniqueInstance guard(id);
    QVERIFY(!guard.IsRunning());
    QTest::ignoreMessage(QtWarningMsg, "later starts cannot reach this copy: the folder /tmp/noctivo-1002 belongs "
                                       "to user 1003, not to you");
    guard.StartListening();
    QVERIFY(!guard.IpcServer);
    // The registration holds all the same: a second start finds this copy.
    QVERIFY(TUniqueInstance(id).IsRunning());
}

// A name too long for a socket address gets a short hashed file name of its
// own, so it starts, is found, and leaves nothing behind.
void TestUniqueUtils::longNameUsesAHashedSocket()
{
    const QString id = freshId() + QString(120, QLatin1Char('n'));
    const QString path = TUniqueInstance::ServerPath(id);
    QVERIFY(size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path));
    QVERIFY(path != TUniqueInstance::ServerPath(id + 'x'));
    {
        TUniqueInstance guard(id);
        QVERIFY(!guard.IsRunning());
        guard.StartListening();
        QCOMPARE(boundPath(guard), path);
        QVERIFY(TUniqueInstance(id).IsRunning());
        QVERIFY(!TUniqueInstance(id + 'x').IsRunning());
    }
    const QDir folder(InstanceRegistry::privateFolder());
    QVERIFY(folder.entryList({QFileInfo(path).completeBaseName() + '*'}, QDir::System | QDir::Files).isEmpty());
}

void TestUniqueUtils::nonGlobalServerIsNotFound()
{
    const QString id = freshId();
    const auto local = numberedServer(id);
    QVERIFY(local);
    QCOMPARE(boundPath(*local), TUniqueInstance::ServerPath(id + "_1"));

    TUniqueInstance global(id);
    QVERIFY(!global.IsRunning());
    global.StartListening();
    QCOMPARE(boundPath(global), TUniqueInstance::ServerPath(id));
    QVERIFY(TUniqueInstance(id + "_1").IsRunning());

    // The next non-global one takes the next instance number.
    const auto another = numberedServer(id);
    QVERIFY(another);
    QCOMPARE(boundPath(*another), TUniqueInstance::ServerPath(id + "_2"));
}

void TestUniqueUtils::otherProcess()
{
    const QString id = freshId();
    const auto probe = [&id] {
        QProcess process;
        startHelper(process, QStringLiteral("probe"), id);
        return process.waitForFinished(10000) ? process.exitCode() : -1;
    };

    QCOMPARE(probe(), 0);
    {
        TUniqueInstance guard(id);
        QVERIFY(!guard.IsRunning());
        guard.StartListening();
        QCOMPARE(probe(), 1);
    }
    QCOMPARE(probe(), 0);

    // A copy killed outright leaves its socket file behind but no lock.
    QProcess other;
    startHelper(other, QStringLiteral("listen"), id);
    QVERIFY(other.waitForReadyRead(10000));
    QCOMPARE(other.readLine().trimmed(), QByteArray("listening"));
    QVERIFY(TUniqueInstance(id).IsRunning());
    other.kill();
    QVERIFY(other.waitForFinished(10000));
    QVERIFY(QFile::exists(TUniqueInstance::ServerPath(id)));

    QList<Call> calls;
    TUniqueInstance guard(id);
    guard.OnInstanceMessage = recordInto(calls);
    QVERIFY(!guard.IsRunning());
    guard.StartListening();
    QVERIFY(sendAndWait(guard, calls, 1, "after\1"));
    QCOMPARE(calls.last().pieces, QStringList{"after"});
}

// A browser opened from the running copy may outlive it; it must not keep
// the next start from running.
void TestUniqueUtils::programsStartedDoNotHoldTheName()
{
    const QString id = freshId();
    auto guard = std::make_unique<TUniqueInstance>(id);
    QVERIFY(!guard->IsRunning());
    guard->StartListening();

    QProcess child;
    const QString childId = freshId();
    startHelper(child, QStringLiteral("listen"), childId);
    QVERIFY(child.waitForReadyRead(10000));
    const auto stop = qScopeGuard([&child, &childId] {
        child.kill();
        child.waitForFinished(10000);
        // Killed, it leaves its files in the shared folder; they are harmless
        // but would pile up.
        const QString path = TUniqueInstance::ServerPath(childId);
        QFile::remove(path);
        QFile::remove(path.chopped(qsizetype(strlen("socket"))) + "lock");
    });

    guard.reset();
    QVERIFY(!TUniqueInstance(id).IsRunning());
}

// Each side is a list of environment settings, "NAME=value" or "NAME" to
// unset it; "@" in a value stands for a scratch folder that holds the
// private runtime folders run1 and run2, the loose one loose (0755) and a
// folder whose path is 96 characters long. run1 holds the stand-ins for two
// Wayland sockets; run2/wayland-1 is a link to run1's.
// Where the desktop keeps no registry, the lock file goes when its holder
// lets go; a copy that locked the file just then must notice and try again,
// or two would hold the name at once.
void TestUniqueUtils::oneHolderAtATime()
{
    const QString id = freshId();
    const auto removeMarker = qScopeGuard([&id] { QFile::remove(InstanceRegistry::privateFolder() + "/" + id + ".holder"); });
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 4; ++i) {
        copies.push_back(std::make_unique<QProcess>());
        startHelper(*copies.back(), QStringLiteral("churn"), id);
    }
    int held = 0;
    for (const auto &copy : copies) {
        QVERIFY(copy->waitForFinished(60000));
        QCOMPARE(copy->exitCode(), 0);
        held += copy->readAllStandardOutput().trimmed().toInt();
    }
    // Each round of each copy ends with the name free or held by another.
    QVERIFY(held > 0);
    QVERIFY(!TUniqueInstance(id).IsRunning());
}

void TestUniqueUtils::desktops_data()
{
    using Env = QByteArrayList;
    QTest::addColumn<Env>("listenOn");
    QTest::addColumn<Env>("probeOn");
    QTest::addColumn<bool>("found");
    QTest::newRow("same display") << Env{"DISPLAY=:0"} << Env{"DISPLAY=:0"} << true;
    QTest::newRow("screen suffix") << Env{"DISPLAY=:0"} << Env{"DISPLAY=:0.0"} << true;
    QTest::newRow("unix host") << Env{"DISPLAY=unix:0.1"} << Env{"DISPLAY=:0"} << true;
    QTest::newRow("remote screen suffix") << Env{"DISPLAY=localhost:10.0"} << Env{"DISPLAY=localhost:10"} << true;
    QTest::newRow("no display") << Env{"DISPLAY"} << Env{"DISPLAY"} << true;
    QTest::newRow("other display") << Env{"DISPLAY=:0"} << Env{"DISPLAY=:1"} << false;
    QTest::newRow("display vs none") << Env{"DISPLAY=:0"} << Env{"DISPLAY"} << false;

    // su, cron, env -i and sandboxes start with another runtime folder, or none.
    const Env run1{"DISPLAY=:0", "XDG_RUNTIME_DIR=@/run1"};
    QTest::newRow("runtime folder unset") << run1 << Env{"DISPLAY=:0", "XDG_RUNTIME_DIR"} << true;
    QTest::newRow("runtime folder 0755") << run1 << Env{"DISPLAY=:0", "XDG_RUNTIME_DIR=@/loose"} << true;
    QTest::newRow("another private runtime folder") << run1 << Env{"DISPLAY=:0", "XDG_RUNTIME_DIR=@/run2"} << true;
    const Env long1{"DISPLAY=:0", "XDG_RUNTIME_DIR=@/long"};
    QTest::newRow("runtime folder of 96 characters") << long1 << long1 << true;

    const Env wayland1{"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=@/run1", "DISPLAY"};
    QTest::newRow("wayland by name and by path")
        << wayland1 << Env{"WAYLAND_DISPLAY=@/run1/wayland-1", "XDG_RUNTIME_DIR", "DISPLAY"} << true;
    QTest::newRow("wayland socket through a link")
        << wayland1 << Env{"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=@/run2", "DISPLAY"} << true;
    QTest::newRow("wayland with an X display beside")
        << wayland1 << Env{"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=@/run1", "DISPLAY=:0"} << true;
    QTest::newRow("other wayland socket")
        << wayland1 << Env{"WAYLAND_DISPLAY=wayland-2", "XDG_RUNTIME_DIR=@/run1", "DISPLAY"} << false;
}

void TestUniqueUtils::desktops()
{
    QFETCH(QByteArrayList, listenOn);
    QFETCH(QByteArrayList, probeOn);
    QFETCH(bool, found);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray root = QFile::encodeName(scratch.path());
    QByteArray longFolder = root + "/long";
    longFolder += '/' + QByteArray(95 - longFolder.size(), 'l');
    QCOMPARE(longFolder.size(), 96);
    for (const QByteArray &folder : {root + "/run1", root + "/run2", root + "/loose", root + "/long", longFolder})
        QCOMPARE(::mkdir(folder, folder.endsWith("loose") ? 0755 : 0700), 0);
    QVERIFY(QFile(scratch.filePath("run1/wayland-1")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(scratch.filePath("run1/wayland-2")).open(QIODevice::WriteOnly));
    QCOMPARE(::symlink(root + "/run1/wayland-1", root + "/run2/wayland-1"), 0);

    const QByteArrayList touched{"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    QHash<QByteArray, QByteArray> saved;
    for (const QByteArray &name : touched)
        saved.insert(name, qgetenv(name));
    const auto restore = qScopeGuard([&] {
        for (const QByteArray &name : touched)
            saved[name].isEmpty() ? qunsetenv(name) : qputenv(name, saved[name]);
    });
    const auto apply = [&](const QByteArrayList &settings) {
        for (const QByteArray &setting : settings) {
            const qsizetype equals = setting.indexOf('=');
            QByteArray value = setting.mid(equals + 1);
            value.replace("@/long", longFolder).replace('@', root);
            if (equals < 0)
                qunsetenv(setting);
            else
                qputenv(setting.left(equals), value);
        }
    };

    const QString id = freshId();
    apply(listenOn);
    TUniqueInstance guard(id);
    QVERIFY(!guard.IsRunning());
    guard.StartListening();
    QVERIFY(guard.IpcServer);

    apply(probeOn);
    QCOMPARE(TUniqueInstance(id).IsRunning(), found);
}

void TestUniqueUtils::channelFolder_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("reason");
    QTest::newRow("preferred private") << "0700"
                                       << "missing"
                                       << "preferred"
                                       << "";
    QTest::newRow("preferred missing") << "missing"
                                       << "missing"
                                       << "fallback"
                                       << "";
    QTest::newRow("preferred loose") << "0755"
                                     << "missing"
                                     << "fallback"
                                     << "";
    QTest::newRow("preferred a link") << "link"
                                      << "0700"
                                      << "fallback"
                                      << "";
    QTest::newRow("preferred another's") << "chown"
                                         << "missing"
                                         << "fallback"
                                         << "";
    QTest::newRow("fallback private already") << "missing"
                                              << "0700"
                                              << "fallback"
                                              << "";
    // Each refusal names the folder and what to do about it.
    QTest::newRow("fallback a link") << "missing"
                                     << "link"
                                     << ""
                                     << "@ is a link where a folder of yours belongs; have it removed";
    QTest::newRow("fallback loose") << "missing"
                                    << "0755"
                                    << ""
                                    << "the folder @ is open to others (mode 0755); make it yours alone with "
                                       "\"chmod 700 @\", then start again";
    QTest::newRow("fallback group may enter") << "missing"
                                              << "0710"
                                              << ""
                                              << "the folder @ is open to others (mode 0710); make it";
    QTest::newRow("fallback a file") << "missing"
                                     << "file"
                                     << ""
                                     << "@ is a file where a folder of yours belongs; have it removed";
    QTest::newRow("fallback another's")
        << "missing"
        << "chown"
        << ""
        << QStringLiteral("the folder @ belongs to user 65534, not to you (user %1); have it removed (by its owner "
                          "or root), then start again")
               .arg(::geteuid());
    QTest::newRow("fallback cannot be made") << "missing"
                                             << "no parent"
                                             << ""
                                             << "the folder @ cannot be created: No such file or directory";
}

void TestUniqueUtils::channelFolder()
{
    QFETCH(QString, preferred);
    QFETCH(QString, fallback);
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    if ((preferred == "chown" || fallback == "chown") && ::geteuid() != 0)
        QSKIP("needs root to give a folder away");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QDir(scratch.path()).mkdir("private");
    QFile::setPermissions(scratch.filePath("private"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto make = [&](const QString &name, const QString &setup) {
        QString path = scratch.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        if (setup == "link")
            return ::symlink(QFile::encodeName(scratch.filePath("private")), native) == 0 ? path : QString();
        if (setup == "file")
            return QFile(path).open(QIODevice::WriteOnly) ? path : QString();
        if (setup == "no parent")
            return scratch.filePath("absent/" + name);
        if (setup == "missing")
            return path;
        const bool made = ::mkdir(native, 0700) == 0;
        if (setup == "chown")
            return made && ::chown(native, 65534, 65534) == 0 ? path : QString();
        return made && ::chmod(native, mode_t(setup.toUInt(nullptr, 8))) == 0 ? path : QString();
    };
    const QString preferredPath = make("preferred", preferred);
    const QString fallbackPath = make("fallback", fallback);
    QVERIFY(!preferredPath.isEmpty() && !fallbackPath.isEmpty());

    // A umask that would leave the new folder open to others.
    const mode_t umask = ::umask(0);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    QString why;
    const QString result =
        InstanceRegistry::choosePrivateFolder(QFile::encodeName(preferredPath), QFile::encodeName(fallbackPath), &why);
    QCOMPARE(result, chosen == "preferred" ? preferredPath : chosen == "fallback" ? fallbackPath : QString());
    if (reason.isEmpty())
        QCOMPARE(why, QString());
    else
        QVERIFY2(why.startsWith(QString(reason).replace(QLatin1Char('@'), fallbackPath)), qPrintable(why));
    if (chosen == "fallback") {
        const QFileInfo info(fallbackPath);
        QVERIFY(info.isDir() && !info.isSymLink());
        QCOMPARE(info.permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }
}

// The session's runtime folder is a private folder where it is ours alone,
// beside /run/user/<uid> or /tmp/noctivo-<uid>; otherwise it is passed over.
void TestUniqueUtils::runtimeFolder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("ours alone") << "0700" << true;
    QTest::newRow("open to others") << "0755" << false;
    QTest::newRow("group may enter") << "0710" << false;
    QTest::newRow("a link to a folder of ours") << "link" << false;
    QTest::newRow("another's") << "chown" << false;
    QTest::newRow("relative") << "relative" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("unset") << "unset" << false;
}

void TestUniqueUtils::runtimeFolder()
{
    QFETCH(QString, setup);
    QFETCH(bool, chosen);
    if (setup == "chown" && ::geteuid() != 0)
        QSKIP("needs root to give a folder away");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString ours = scratch.filePath("ours");
    QVERIFY(::mkdir(QFile::encodeName(ours), 0700) == 0);
    QString runtime = scratch.filePath("runtime");
    const QByteArray native = QFile::encodeName(runtime);
    if (setup == "link")
        QVERIFY(::symlink(QFile::encodeName(ours), native) == 0);
    else if (setup == "relative")
        runtime = QStringLiteral("ours");
    else if (setup != "missing" && setup != "unset")
        QVERIFY(::mkdir(native, mode_t(setup == "chown" ? 0700 : setup.toUInt(nullptr, 8))) == 0
                && ::chmod(native, mode_t(setup == "chown" ? 0700 : setup.toUInt(nullptr, 8))) == 0);
    if (setup == "chown")
        QVERIFY(::chown(native, 65534, 65534) == 0);

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    });
    const QString cwd = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
    QDir::setCurrent(scratch.path()); // where the relative name would lead
    if (setup == "unset")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const QStringList folders = InstanceRegistry::privateFolders();
    QCOMPARE(folders.contains(runtime), chosen);
    for (const QString &folder : folders)
        QVERIFY2(folder == runtime || !folder.startsWith(scratch.path()), qPrintable(folder));
}

void TestUniqueUtils::messagePieces_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("two terminated pieces") << 2 << QByteArray("one\1two\1") << QStringList{"one", "two"};
    QTest::newRow("last piece unterminated") << 2 << QByteArray("one\1two") << QStringList{"one", ""};
    QTest::newRow("leading separator") << 2 << QByteArray("\1one\1") << QStringList{"", ""};
    QTest::newRow("empty piece ends the split") << 3 << QByteArray("a\1\1b\1") << QStringList{"a", "", ""};
    QTest::newRow("count above pieces") << 4 << QByteArray("a\1b\1") << QStringList{"a", "b", "", ""};
    QTest::newRow("count below pieces") << 2 << QByteArray("a\1b\1c\1") << QStringList{"a", "b"};
    QTest::newRow("zero count") << 0 << QByteArray("a\1") << QStringList{};
    QTest::newRow("negative count") << -3 << QByteArray("a\1") << QStringList{};
    QTest::newRow("empty payload") << 2 << QByteArray() << QStringList{"", ""};
    QTest::newRow("no separator") << 1 << QByteArray("abc") << QStringList{""};
    QTest::newRow("8-bit text") << 1 << QByteArray("\xe9t\xe9\1") << QStringList{QStringLiteral("\u00e9t\u00e9")};
    QTest::newRow("largest payload")
        << 1 << QByteArray(InstanceChannel::MaxMessageSize - InstanceChannel::HeaderSize - 1, 'x') + '\1'
        << QStringList{QString(InstanceChannel::MaxMessageSize - InstanceChannel::HeaderSize - 1, 'x')};
}

void TestUniqueUtils::messagePieces()
{
    QFETCH(int, count);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, pieces);
    QCOMPARE(InstanceChannel::splitPieces(QString::fromLatin1(payload), count), pieces);

    // The same through the running server, as another process would send it.
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    QVERIFY(sendAndWait(*guard, calls, count, payload));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].sender, guard.get());
    QCOMPARE(calls[0].count, count);
    QCOMPARE(calls[0].pieces, pieces);
}

void TestUniqueUtils::droppedMessages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("clientCloses");
    const QByteArray valid = InstanceChannel::frameMessage(1, "a\1");
    const int maxPayload = InstanceChannel::MaxMessageSize - InstanceChannel::HeaderSize;
    QByteArray hugeLength = valid;
    hugeLength.replace(4, 4, QByteArray(4, '\xff'));

    QTest::newRow("declared length over the limit")
        << InstanceChannel::frameMessage(1, QByteArray(maxPayload + 1, 'x')) << false;
    QTest::newRow("length field all ones") << hugeLength << false;
    QTest::newRow("bytes after the message") << valid + 'x' << false;
    QTest::newRow("two messages") << valid + valid << false;
    QTest::newRow("count no payload could fill")
        << InstanceChannel::frameMessage(InstanceChannel::MaxMessageSize + 1, "a\1") << false;
    QTest::newRow("payload cut short") << valid.left(valid.size() - 1) << true;
    QTest::newRow("client goes quiet mid-message") << valid.left(valid.size() - 1) << false;
    QTest::newRow("header cut short") << valid.left(5) << true;
    QTest::newRow("nothing sent") << QByteArray() << true;
}

void TestUniqueUtils::droppedMessages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, clientCloses);
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    const TUniqueInstance::TServer *server = guard->IpcServer.get();

    const auto client = send(server->Path, bytes);
    QVERIFY(client->connected());
    if (clientCloses)
        client->finish();
    // The server hangs up on a bad message without waiting for more, on a
    // client that left, and on one that stays silent too long.
    QTRY_VERIFY(client->hungUp());
    QTRY_COMPARE(server->Connections.size(), size_t(0));
    QVERIFY(calls.isEmpty());

    QCOMPARE(guard->IpcServer.get(), server);
    QVERIFY(guard->IpcClient.isEmpty());
    QVERIFY(sendAndWait(*guard, calls, 1, "still\1"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].pieces, QStringList{"still"});
}

void TestUniqueUtils::messageWithoutHandlerChangesNothing()
{
    const auto guard = listeningGuard(nullptr);
    QVERIFY(guard);
    const QString id = guard->Identifier;
    const TUniqueInstance::TServer *server = guard->IpcServer.get();
    const auto client = send(server->Path, InstanceChannel::frameMessage(2, "one\1two\1"));
    QTRY_VERIFY(client->hungUp());
    QCOMPARE(guard->IpcServer.get(), server);
    QVERIFY(guard->IpcClient.isEmpty());
    QCOMPARE(guard->Identifier, id);
    QVERIFY(!guard->OnInstanceMessage);
    QVERIFY(TUniqueInstance(id).IsRunning());
}

void TestUniqueUtils::handlerErrorIsReported()
{
    QStringList reports;
    Application::SetReporter([&reports](const QString &message) { reports.append(message); });
    const auto noReporter = qScopeGuard([] { Application::SetReporter({}); });
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    guard->OnInstanceMessage = [&calls](TUniqueInstance *s, const QStringList &p, int c) {
        calls.append({s, p, c});
        if (p.value(0) == QLatin1String("fail"))
            throw EError(QStringLiteral("Handler failed"));
    };
    QVERIFY(sendAndWait(*guard, calls, 1, "fail\1"));
    QCOMPARE(reports, QStringList{"Handler failed."});
    QVERIFY(sendAndWait(*guard, calls, 1, "fine\1"));
    QCOMPARE(reports.size(), 1);
}

// The channel holds a bounded number of connections, and a new one always
// finds room: the oldest that has not brought its message makes way, and
// each is let go at its deadline anyway.
void TestUniqueUtils::tooManyConnections()
{
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    const TUniqueInstance::TServer *server = guard->IpcServer.get();
    const QString path = server->Path;
    const auto open = [server] { return int(server->Connections.size()); };

    // Silent clients up to the limit are kept (until their deadline), taken
    // in the order they came.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < TUniqueInstance::MaxConnections; ++i)
        idle.push_back(send(path, {}));
    QTRY_COMPARE(open(), TUniqueInstance::MaxConnections);

    QVERIFY(sendAndWait(*guard, calls, 1, "extra\1"));
    QCOMPARE(calls[0].pieces, QStringList{"extra"});
    QVERIFY(idle.front()->hungUp());
    for (size_t i = 1; i < idle.size(); ++i)
        QVERIFY(!idle[i]->hungUp());
    QVERIFY(open() <= TUniqueInstance::MaxConnections);

    // Held open, they are let go all the same.
    QTRY_COMPARE(open(), 0);
    for (const auto &client : idle)
        QVERIFY(client->hungUp());
    QVERIFY(sendAndWait(*guard, calls, 1, "room again\1"));

    // One that has sent a part of a message and no more makes way before one
    // that has sent nothing yet: a sender held up between its connect and
    // its write keeps its place.
    QTRY_COMPARE(open(), 0);
    const auto heldUp = send(path, {});
    std::vector<std::unique_ptr<Client>> dribbling;
    for (int i = 1; i < TUniqueInstance::MaxConnections; ++i)
        dribbling.push_back(send(path, QByteArray("\0\0", 2)));
    QTRY_COMPARE(open(), TUniqueInstance::MaxConnections);
    QVERIFY(sendAndWait(*guard, calls, 1, "past the dribbling\1"));
    QVERIFY(!heldUp->hungUp());
    QVERIFY(dribbling.front()->hungUp());
    for (size_t i = 1; i < dribbling.size(); ++i)
        QVERIFY(!dribbling[i]->hungUp());
}

void TestUniqueUtils::answersPastSlowClients_data()
{
    QTest::addColumn<int>("slow");
    QTest::newRow("8 slow connections") << 8;
    QTest::newRow("100 slow connections") << 100;
}

// Whatever else of the user's holds connections open, a request gets its
// answer every time, as the command line asks one: connect, send the
// message, read the answer to its end, each with the command line's 5 s.
void TestUniqueUtils::answersPastSlowClients()
{
    QFETCH(int, slow);
    auto guard = listeningGuard(nullptr);
    QVERIFY(guard);
    guard->OnInstanceMessage = [](TUniqueInstance *sender, const QStringList &, int) {
        const int fd = sender->TakeReplySocket();
        ::send(fd, "answer\n", 7, MSG_NOSIGNAL);
        ::close(fd);
    };
    const QString path = guard->IpcServer->Path;
    const SlowClients clients(path, slow);
    QTRY_VERIFY(clients.connects() >= slow);

    const QByteArray request = InstanceChannel::frameMessage(1, "status\1");
    constexpr int Requests = 25;
    auto asking = std::async(std::launch::async, [&] {
        int answered = 0;
        for (int i = 0; i < Requests; ++i) {
            const int fd = InstanceChannel::connectTo(path, 5);
            if (fd < 0)
                continue;
            const timeval timeout{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            QByteArray answer;
            if (writeAll(fd, request, WriteTo::Socket)) {
                char chunk[64];
                for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                    answer.append(chunk, n);
            }
            ::close(fd);
            answered += answer == "answer\n";
        }
        return answered;
    });
    // The server waits for its sockets in an event loop, as the program's does.
    QEventLoop loop;
    QTimer done;
    connect(&done, &QTimer::timeout, &loop, [&] {
        if (asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            loop.quit();
    });
    done.start(10);
    loop.exec();

    const int answered = asking.get();
    QVERIFY2(answered == Requests, qPrintable(QStringLiteral("%1 of %2 answered, beside %3 connections of the slow "
                                                             "clients")
                                                  .arg(answered)
                                                  .arg(Requests)
                                                  .arg(clients.connects())));
    QVERIFY(guard->IpcServer->Connections.size() <= size_t(TUniqueInstance::MaxConnections));
}

// Another user cannot reach the socket through the private folder; this
// opens a way on purpose to show that the server itself turns them away.
void TestUniqueUtils::otherUserIsDroppedUnread()
{
    if (::geteuid() != 0)
        QSKIP("needs root to connect as another user");
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    // A second name for the socket, in a folder that anyone may enter.
    QTemporaryDir open;
    QVERIFY(open.isValid());
    QCOMPARE(::chmod(QFile::encodeName(open.path()), 0711), 0);
    const QString alias = open.filePath(QStringLiteral("s"));
    if (::link(QFile::encodeName(guard->IpcServer->Path), QFile::encodeName(alias)) != 0)
        QSKIP("the private folder and the temporary folder lie on different file systems");
    QCOMPARE(::chmod(QFile::encodeName(alias), 0777), 0);

    const QByteArray frame = InstanceChannel::frameMessage(1, "intruder\1");
    const sockaddr_un address = socketAddress(alias);

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls here. Exit 0: connected, sent, and the
        // server hung up; 2: could not connect at all.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(2);
        if (::write(fd, frame.constData(), frame.size()) != frame.size())
            ::_exit(4);
        char byte;
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 5);
    }
    QVERIFY(child > 0);
    int status = -1;
    QVERIFY(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(calls.isEmpty());

    QVERIFY(sendAndWait(*guard, calls, 1, "owner\1"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].pieces, QStringList{"owner"});
}

// Out of descriptors, the server cannot take a connection; the client waits
// in the backlog, and gets through once descriptors are free again.
void TestUniqueUtils::acceptingWaitsOutDescriptorShortage()
{
    // Valgrind hands out descriptors under its own limit: what it refuses
    // it has accepted and closed already, so the client is gone.
    if (qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("vgpreload")))
        QSKIP("valgrind takes the connection that the limit refuses");
    QList<Call> calls;
    const auto guard = listeningGuard(&calls);
    QVERIFY(guard);
    const auto client = send(guard->IpcServer->Path, InstanceChannel::frameMessage(1, "later\1"));
    QVERIFY(client->connected());

    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const rlimit saved = limits;
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    limits.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    QTest::qWait(300);
    QVERIFY(calls.isEmpty());
    QVERIFY(!client->hungUp());

    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QTRY_COMPARE(calls.size(), 1);
    QCOMPARE(calls[0].pieces, QStringList{"later"});
}

// Every way a connection or a server ends gives its descriptors back.
void TestUniqueUtils::descriptorsAreReleased()
{
    const auto exercise = [this] {
        QList<Call> calls;
        auto guard = listeningGuard(&calls);
        QVERIFY(guard);
        const QString path = guard->IpcServer->Path;
        QVERIFY(sendAndWait(*guard, calls, 1, "delivered\1"));
        send(path, InstanceChannel::frameMessage(1, "a\1") + 'x');
        send(path, "cut")->finish();
        // Gone before the idle ones come, so that those fill the server.
        QTRY_COMPARE(guard->IpcServer->Connections.size(), size_t(0));
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i <= TUniqueInstance::MaxConnections; ++i)
            idle.push_back(send(path, "idle"));
        QTRY_COMPARE(guard->IpcServer->Connections.size(), size_t(TUniqueInstance::MaxConnections));
        // The server goes with connections still open.
        guard.reset();
        idle.clear();

        const QString id = freshId();
        const auto local = numberedServer(id);
        QVERIFY(local && local->IpcServer);
        TUniqueInstance held(id);
        held.StartListening();
        QVERIFY_THROWS_EXCEPTION(EError, TUniqueInstance(held.Identifier).StartListening());
        TUniqueInstance longName(freshId() + QString(120, QLatin1Char('n')));
        QVERIFY(!longName.IsRunning());
        longName.StartListening();
        QVERIFY(TUniqueInstance(longName.Identifier).IsRunning());
    };
    // The first round lets Qt open what it opens once.
    exercise();
    if (QTest::currentTestFailed())
        return;
    const int before = openDescriptors();
    QVERIFY(before > 0);
    exercise();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(openDescriptors(), before);
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("UQ_HELPER_MODE"))
        return helperMain(argc, argv);
    QApplication app(argc, argv);
    TestUniqueUtils test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unique_utils.moc"
