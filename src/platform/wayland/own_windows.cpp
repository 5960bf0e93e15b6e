// SPDX-License-Identifier: MIT
#include "own_windows.h"

#include "errors.h"
#include "instance_registry.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace own_windows {

namespace {

// Reads a node's "rect", which sway gives in the coordinates of the whole layout. A missing key
// reads as 0, so a node without a rectangle yields an empty one.
QRect rectOf(const QJsonObject &node)
{
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

// A missing key gives an empty array, which is what ends the walk in collect() at the leaves.
QJsonArray childrenOf(const QJsonObject &node, const char *kind = "nodes")
{
    return node.value(QLatin1String(kind)).toArray();
}

// Walks the tree depth first and appends matches still in layout coordinates; the caller shifts
// them. A node that matches is searched further like the others.
void collect(const QJsonObject &node, qint64 pid, std::vector<QRect> &out)
{
    // Containers carry no pid and read as -1, which no process has.
    if (node.value(QLatin1String("pid")).toInteger(-1) == pid && node.value(QLatin1String("visible")).toBool())
        out.push_back(rectOf(node));
    // sway lists floating windows, as dialogs often are, under a key of their own; following
    // "nodes" alone would miss them.
    for (const char *kind : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : childrenOf(node, kind))
            collect(child.toObject(), pid, out);
    }
}

} // namespace

// Works in two passes: first the corner of the output's current workspace, then our windows in the
// whole tree, shifted by that corner. JSON that does not parse becomes an empty object, finds no
// output and gives an empty list.
std::vector<QRect> inSwayTree(const QByteArray &tree, qint64 pid, const QString &output)
{
    const QJsonObject root = QJsonDocument::fromJson(tree).object();
    // The free area is the rectangle of the output's current workspace.
    QPoint origin;
    // A flag of its own, since (0, 0) is a valid corner and cannot stand for "not found".
    bool found = false;
    for (const QJsonValue &o : childrenOf(root)) {
        const QJsonObject node = o.toObject();
        if (node.value(QLatin1String("name")).toString() != output)
            continue;
        const QString current = node.value(QLatin1String("current_workspace")).toString();
        for (const QJsonValue &w : childrenOf(node)) {
            if (w.toObject().value(QLatin1String("name")).toString() == current) {
                origin = rectOf(w.toObject()).topLeft();
                found = true;
            }
        }
    }
    std::vector<QRect> out;
    if (!found)
        return out;
    collect(root, pid, out);
    // With the workspace at (1920, 30), a window at (2020, 130) ends up at (100, 100). Windows on
    // other outputs stay in the list, but fall outside the veil's surface.
    for (QRect &r : out)
        r.translate(-origin);
    return out;
}

std::vector<QRect> fromList(const QByteArray &list)
{
    std::vector<QRect> out;
    for (const QJsonValue &value : QJsonDocument::fromJson(list).array()) {
        const QJsonArray r = value.toArray();
        // Entries of another length or without a positive width and height are dropped, so the
        // veil gets no empty holes.
        if (r.size() == 4 && r[2].toInt() > 0 && r[3].toInt() > 0)
            out.emplace_back(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    }
    return out;
}

} // namespace own_windows

namespace {

// sway's IPC: each message is "i3-ipc", the payload's length and the
// message's type (both 32 bits in the machine's order), then the payload.
// Subscribed to window events, each of which asks for the tree anew.
class SwayWindows : public OwnWindows {
public:
    SwayWindows(int fd, const QString &output) : m_fd(fd), m_output(output), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Guarded([this] { readSome(); }); });
        // Subscribing comes before the first tree: a change made after that tree was taken then
        // still arrives as an event.
        send(Subscribe, QByteArrayLiteral(R"(["window"])"));
        askForTree();
    }
    ~SwayWindows() override { ::close(m_fd); }

    // Gives null when the path does not fit or the socket cannot be reached. The descriptor is
    // closed here on failure and belongs to the new object on success.
    static std::unique_ptr<OwnWindows> connectTo(const QByteArray &path, const QString &output)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The >= keeps one byte of sun_path for the terminating zero, which the zeroed address
        // already holds.
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
            return nullptr;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<SwayWindows>(fd, output);
    }

private:
    // Events have the top bit set, replies do not, so a reply's type compares equal to the
    // request's.
    enum : uint32_t { Subscribe = 2, GetTree = 4, Event = 0x80000000u };
    // 6 bytes of "i3-ipc", 4 of length and 4 of type.
    static constexpr int Header = 14;

    // Builds the whole message first, then loops because the socket may take only part of it. The
    // subscription's payload is 10 bytes, so its message is 24.
    void send(uint32_t type, const QByteArray &payload)
    {
        QByteArray message("i3-ipc");
        const auto length = uint32_t(payload.size());
        message.append(reinterpret_cast<const char *>(&length), 4);
        message.append(reinterpret_cast<const char *>(&type), 4);
        message.append(payload);
        // A few bytes on a socket that sway reads at once.
        for (qsizetype sent = 0; sent < message.size();) {
            // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end
            // the program.
            const ssize_t n = ::send(m_fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                return;
            }
            sent += n;
        }
    }

    // One tree asked for at a time; events meanwhile ask for one more.
    void askForTree()
    {
        // However many events come while a reply is outstanding, they cost a single further
        // request.
        if (m_asked) {
            m_again = true;
            return;
        }
        m_asked = true;
        send(GetTree, {});
    }

    // Reads one chunk per wake-up and handles every complete message in it. Whatever stays in the
    // socket wakes the notifier again.
    void readSome()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            stop();
            return;
        }
        m_pending.append(chunk, n);
        while (m_pending.size() >= Header) {
            uint32_t length = 0, type = 0;
            // Length and type follow the 6 magic bytes, at offsets 6 and 10; they are copied out
            // because they need not be aligned there.
            std::memcpy(&length, m_pending.constData() + 6, 4);
            std::memcpy(&type, m_pending.constData() + 10, 4);
            // The message is still incomplete: its beginning waits in m_pending for the next read.
            if (m_pending.size() - Header < qsizetype(length))
                return;
            const QByteArray payload = m_pending.mid(Header, length);
            m_pending.remove(0, Header + length);
            if (type == GetTree) {
                // Cleared before m_again is looked at, or askForTree() would only set m_again once
                // more and send nothing. The reply to Subscribe matches neither branch and is
                // dropped.
                m_asked = false;
                emit placed(own_windows::inSwayTree(payload, QCoreApplication::applicationPid(), m_output));
                if (std::exchange(m_again, false))
                    askForTree();
            } else if (type & Event) {
                // The event's content is ignored; it only says that the last tree is out of date.
                askForTree();
            }
        }
    }

    // sway went away: what it showed of ours is gone too.
    void stop()
    {
        // A socket closed by its peer stays readable, so an enabled notifier would fire without
        // end.
        m_notifier.setEnabled(false);
        emit placed({});
    }

    int m_fd;
    QString m_output;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    bool m_asked = false;
    bool m_again = false;
};

// KWin runs a script of ours, which calls us on the session bus with our
// windows' frames whenever one of them comes, goes, moves or changes size.
// Our own layer surface, the veil, is the one of our windows in KWin's
// top-most layer: the frames are taken from its corner.
class KWinWindows : public OwnWindows {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.noctivo.Windows")
public:
    // Exports the object first, then writes the script and has KWin load it, so the script's first
    // report finds its receiver. If the file cannot be opened, nothing is loaded and placed() is
    // not emitted.
    KWinWindows() : m_bus(QDBusConnection::sessionBus())
    {
        // The process id keeps the scripts of two running copies apart; the destructor unloads by
        // the same name.
        m_plugin = QStringLiteral("noctivo-windows-%1").arg(QCoreApplication::applicationPid());
        m_bus.registerObject(QLatin1String(Path), this, QDBusConnection::ExportScriptableSlots);
        m_script.setFileTemplate(InstanceRegistry::privateFolder() + QStringLiteral("/noctivo-windows-XXXXXX.js"));
        if (!m_script.open())
            return;
        // The script calls back on this connection's unique bus name, so the report reaches this
        // very process. A window being removed is passed as `gone` and left out. With the veil at
        // (0, 30), a 500 by 300 dialog at (400, 330) is sent as [400, 300, 500, 300]; without a
        // veil the list is empty.
        m_script.write(QStringLiteral(R"(const pid = %1;
const topLayer = 10;
const report = gone => {
  const ours = workspace.clientList().filter(w => w !== gone && w.pid == pid && !w.minimized);
  const veil = ours.find(w => w.layer >= topLayer);
  callDBus("%2", "%3", "org.example.noctivo.Windows", "Placed", JSON.stringify(!veil ? [] :
    ours.filter(w => w.layer < topLayer).map(w => [w.frameGeometry.x - veil.frameGeometry.x,
      w.frameGeometry.y - veil.frameGeometry.y, w.frameGeometry.width, w.frameGeometry.height])));
};
const watch = w => {
  if (w.pid != pid) return;
  for (const s of [w.frameGeometryChanged, w.windowShown, w.windowHidden, w.minimizedChanged]) s.connect(() => report());
};
workspace.clientList().forEach(watch);
workspace.clientAdded.connect(w => { watch(w); report(); });
workspace.clientRemoved.connect(w => report(w));
report();
)")
                           .arg(QCoreApplication::applicationPid())
                           .arg(m_bus.baseService(), QLatin1String(Path))
                           .toUtf8());
        // KWin opens the file by name from its own process, so the text must have left our buffer
        // before the load call.
        m_script.flush();
        QDBusMessage load =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                           QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
        load << m_script.fileName() << m_plugin;
        m_bus.callWithCallback(load, this, SLOT(loaded(int)));
    }
    ~KWinWindows() override
    {
        QDBusMessage unload =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                           QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("unloadScript"));
        unload << m_plugin;
        // Does not wait for an answer, so a slow KWin cannot hold up the end of a rest.
        m_bus.call(unload, QDBus::NoBlock);
        m_bus.unregisterObject(QLatin1String(Path));
    }

    static bool running()
    {
        const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered(QStringLiteral("org.kde.KWin"));
    }

public slots:
    // Name, interface and string argument must match the callDBus line in the script.
    Q_SCRIPTABLE void Placed(const QString &frames)
    {
        Guarded([&] { emit placed(own_windows::fromList(frames.toUtf8())); });
    }

private slots:
    // Loading does not start a script: the reply's id names its object, "/3" for 3, and run is
    // called on that.
    void loaded(int id)
    {
        Guarded([&] {
            m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                                                      QLatin1Char('/') + QString::number(id),
                                                      QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run")),
                       QDBus::NoBlock);
        });
    }

private:
    static constexpr const char *Path = "/org/example/noctivo/Windows";
    QDBusConnection m_bus;
    QString m_plugin;
    QTemporaryFile m_script;
};

} // namespace

// SWAYSOCK alone decides for sway: if connecting fails the result is null, and KWin is not tried.
// Only sway needs the output's name, as the KWin script measures from the veil itself.
std::unique_ptr<OwnWindows> OwnWindows::follow(const QString &output)
{
    if (const QByteArray sway = qgetenv("SWAYSOCK"); !sway.isEmpty())
        return SwayWindows::connectTo(sway, output);
    if (KWinWindows::running())
        return std::make_unique<KWinWindows>();
    return nullptr;
}

#include "own_windows.moc"
