#include "tray_notice.h"

#include "application.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#include <cstdio>

const QString TrayNotice::Text = QStringLiteral(
    "No tray shows Noctivo's icon on this desktop. Its commands are in the menu of its icon in the applications "
    "list (a right click), and in \"noctivo --help\".");

TrayNotice::TrayNotice(std::function<bool()> trayShown, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_trayShown(std::move(trayShown)), m_bus(std::move(bus))
{
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, [this] { Application::Guarded([this] { check(); }); });
    m_clock.start();
}

void TrayNotice::check()
{
    if (m_told)
        return;
    if (m_trayShown()) {
        m_absentSeconds = 0;
        return;
    }
    if (++m_absentSeconds < GraceSeconds)
        return;
    m_clock.stop();
    m_told = true;
    tell();
}

void TrayNotice::tell()
{
    std::fprintf(stderr, "noctivo: %s\n", qPrintable(Text));
    if (!m_bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("noctivo")}};
    notify << QStringLiteral("Noctivo") << 0u << QStringLiteral("noctivo") << QStringLiteral("Noctivo") << Text
           << QStringList() << hints << -1;
    // Not waited for: a desktop without a notification server has the line
    // on stderr only.
    m_bus.asyncCall(notify);
}
