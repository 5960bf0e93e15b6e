// SPDX-License-Identifier: MIT
// Follows the progress that tray items show on the session bus: on each
// NewToolTip signal, reads that item's ToolTip at once and prints the wall-
// clock time at which the signal arrived and the tooltip's title,
// "SECONDS.MICROS TITLE" (newlines in the title as spaces). bench/run.sh
// finds a rest's start on sway with it: a reader started per signal would
// fall behind the ticks on a busy machine. After the first title that shows
// 100 % it reads no more: each read wakes the program, and the fade that
// follows is measured.
//
//   tooltip_probe       (on the bus of DBUS_SESSION_BUS_ADDRESS)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <chrono>
#include <cstdio>

namespace {

class Probe : public QObject {
    Q_OBJECT
public slots:
    void changed(const QDBusMessage &signal)
    {
        if (m_restSeen)
            return;
        using namespace std::chrono;
        const long long t = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        QDBusMessage get = QDBusMessage::createMethodCall(
            signal.service(), signal.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        QString title;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // (sa(iiay)ss): icon name, pictures, title, text.
            const QDBusArgument tip =
                reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
            QString icon;
            tip.beginStructure();
            tip >> icon;
            tip.beginArray();
            while (!tip.atEnd()) {
                int w = 0, h = 0;
                QByteArray data;
                tip.beginStructure();
                tip >> w >> h >> data;
                tip.endStructure();
            }
            tip.endArray();
            tip >> title;
            tip.endStructure();
        }
        title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::printf("%lld.%06lld %s\n", t / 1000000, t % 1000000, qPrintable(title));
        std::fflush(stdout);
        m_restSeen = title.contains(QLatin1String("[100 %]"));
    }

private:
    bool m_restSeen = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Probe probe;
    if (!QDBusConnection::sessionBus().connect(QString(), QString(), QStringLiteral("org.kde.StatusNotifierItem"),
                                               QStringLiteral("NewToolTip"), &probe, SLOT(changed(QDBusMessage)))) {
        std::fprintf(stderr, "tooltip_probe: no session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "tooltip_probe.moc"
