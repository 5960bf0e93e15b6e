// SPDX-License-Identifier: MIT
#include "tray_host_watcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusMessage hostRegisteredQuestion()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return ask;
}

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
    m_bus.connect(WatcherService, WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                  SLOT(onHostRegistered()));
    m_bus.connect(WatcherService, WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostUnregistered"), this,
                  SLOT(onHostUnregistered()));
    m_watcher = new QDBusServiceWatcher(
        WatcherService, m_bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        m_hostRegistered = false;
        emit hostLeft();
    });
    // Some watchers come with their host already in them (GNOME's tray
    // extension answers "registered" from the start) and announce nothing:
    // ask each new watcher, without waiting for its answer.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::askNewWatcher);
    m_hostRegistered = askHostRegistered();
}

void TrayHostWatcher::askNewWatcher()
{
    askWatcher([this](bool registered) {
        // The announcement may have come first; one icon per host.
        if (registered && !m_hostRegistered)
            onHostRegistered();
    });
}

// A watcher that stays while its host goes (a panel that crashes) says
// only that one host left; others may still be registered.
void TrayHostWatcher::onHostUnregistered()
{
    askWatcher([this](bool registered) {
        if (registered || !m_hostRegistered)
            return;
        m_hostRegistered = false;
        emit hostLeft();
    });
}

void TrayHostWatcher::askWatcher(std::function<void(bool registered)> answered)
{
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(hostRegisteredQuestion(), 1000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [answered = std::move(answered)](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                if (!reply.isError())
                    answered(reply.value().variant().toBool());
            });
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
    // No watcher answers at once with an error; a hung one is not waited for long.
    const QDBusMessage reply = m_bus.call(hostRegisteredQuestion(), QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
