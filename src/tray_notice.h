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
class TrayNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int GraceSeconds = 10;
    static const QString Text;

    TrayNotice(std::function<bool()> trayShown, QDBusConnection bus, QObject *parent = nullptr);

    // A second has passed (its own timer calls it each second).
    void check();
    bool told() const { return m_told; }

private:
    void tell();

    std::function<bool()> m_trayShown;
    QDBusConnection m_bus;
    QTimer m_clock;
    int m_absentSeconds = 0;
    bool m_told = false;
};
