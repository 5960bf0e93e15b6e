// SPDX-License-Identifier: MIT
#include "tray_notice.h"

#include "errors.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#include <cstdio>

// Where the commands are comes first: a notification shows its first lines,
// and mako's default (300 px of monospace 10) holds 35 characters a line.
// Both lines hold on every desktop; not every one has an applications list
// with a right click.
const QString TrayNotice::Text = QStringLiteral("See noctivo --help or the launcher.\n"
                                                "No tray shows Noctivo's icon here.");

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
    std::fprintf(stderr, "noctivo: %s\n", qPrintable(QString(Text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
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
