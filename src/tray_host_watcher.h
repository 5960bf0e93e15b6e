// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

class QDBusServiceWatcher;

// When the tray icon may be made. Qt picks the kind of a tray once, at the
// first icon of the process: a StatusNotifierItem on the session bus if a
// host is registered with the StatusNotifierWatcher then, the X tray
// (XEmbed) otherwise, which docks whenever an X tray turns up. Where the
// tray can only be a StatusNotifierItem (Wayland), an icon made before the
// desktop's panel is up would never show, for the whole session; so there
// the icon waits for a host, and is made again when a host registers anew,
// as after a panel restart.
class TrayHostWatcher : public QObject {
    Q_OBJECT
public:
    // The decision: an icon may be made now unless the tray can only be a
    // StatusNotifierItem, the session bus is there for one and no host is.
    static bool mayCreateIcon(bool statusNotifierOnly, bool busConnected, bool hostRegistered);

    TrayHostWatcher(bool statusNotifierOnly, QDBusConnection bus, QObject *parent = nullptr);

    bool mayCreateIcon() const;
    // A host is registered with the desktop's StatusNotifierWatcher (only
    // followed where the tray can only be a StatusNotifierItem).
    bool hostPresent() const { return m_hostRegistered; }

signals:
    // A host has registered while none was, or anew: time to make the icon,
    // or to make it again.
    void hostRegistered();
    // The watcher left, or a host left it and none is registered now.
    void hostLeft();

private slots:
    void onHostRegistered();
    void onHostUnregistered();
    void askNewWatcher();

private:
    bool askHostRegistered();
    void askWatcher(std::function<void(bool registered)> answered);

    bool m_statusNotifierOnly;
    QDBusConnection m_bus;
    bool m_hostRegistered = false;
    QDBusServiceWatcher *m_watcher = nullptr;
};
