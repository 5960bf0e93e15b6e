// SPDX-License-Identifier: MIT
#include "tray_notice.h"

#include "errors.h"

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
    m_grace.setSingleShot(true);
    m_grace.setInterval(GraceSeconds * 1000);
    connect(&m_grace, &QTimer::timeout, this, [this] { Guarded([this] { graceOver(); }); });
    m_grace.start();
}

void TrayNotice::trayMayHaveChanged()
{
    if (!m_told)
        m_grace.start();
}

void TrayNotice::graceOver()
{
    m_grace.stop();
    if (m_told || m_trayShown())
        return;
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
    // The menu entry's name, NOCTIVO_APP_ID.desktop: the server takes its icon and name.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral(NOCTIVO_APP_ID)}};
    notify << QStringLiteral("Noctivo") << 0u << QStringLiteral("noctivo") << QStringLiteral("Noctivo") << Text
           << QStringList() << hints << -1;
    // Not waited for: a desktop without a notification server has the line
    // on stderr only.
    m_bus.asyncCall(notify);
}
