// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <functional>

// Where no tray shows the program's icon, the user has no way to learn
// where its commands went. Once no tray has shown it for GraceSeconds in a
// row, from the start or after the tray host left, this says so once in the
// run: a line on stderr and a desktop notification
// (org.freedesktop.Notifications), where a notification server listens.
//
// It looks only when the grace of the last change of the tray is over, so
// an idle program wakes for nothing while a tray shows the icon.
class TrayNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int GraceSeconds = 10;
    static const QString Text;

    // The grace of the start begins at once.
    TrayNotice(std::function<bool()> trayShown, QDBusConnection bus, QObject *parent = nullptr);

    // A tray may have come or gone: a grace begins anew. What the desktop
    // reports at such a moment may still be the old state, so nothing is
    // read until the grace is over.
    void trayMayHaveChanged();
    // A grace has run its course (its timer calls it).
    void graceOver();
    // A grace runs.
    bool waiting() const { return m_grace.isActive(); }
    bool told() const { return m_told; }

private:
    void tell();

    std::function<bool()> m_trayShown;
    QDBusConnection m_bus;
    QTimer m_grace;
    bool m_told = false;
};
