#include "tray_host_watcher.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

bool TrayHostWatcher::mayCreateIcon(bool statusNotifierOnly, bool busConnected, bool hostRegistered)
{
    return !statusNotifierOnly || !busConnected || hostRegistered;
}

TrayHostWatcher::TrayHostWatcher(bool statusNotifierOnly, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_statusNotifierOnly(statusNotifierOnly), m_bus(std::move(bus))
{
    // Elsewhere the X tray docks the icon whenever it comes, and Qt's
    // StatusNotifierItem registers again with a watcher that comes back.
    if (!m_statusNotifierOnly || !m_bus.isConnected())
        return;
    // Followed from before the question, so that no registration falls
    // between the answer and the watching. A new watcher (a panel that
    // starts, or starts again) announces its hosts with this signal, and a
    // bus match on the well-known name follows the name to its new owner.
    m_bus.connect(WatcherService, WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                  this, SLOT(onHostRegistered()));
    m_watcher = new QDBusServiceWatcher(WatcherService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { m_hostRegistered = false; });
    m_hostRegistered = askHostRegistered();
}

bool TrayHostWatcher::mayCreateIcon() const
{
    return mayCreateIcon(m_statusNotifierOnly, m_bus.isConnected(), m_hostRegistered);
}

void TrayHostWatcher::onHostRegistered()
{
    m_hostRegistered = true;
    emit hostRegistered();
}

bool TrayHostWatcher::askHostRegistered()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    // No watcher answers at once with an error; a hung one is not waited for long.
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
