// SPDX-License-Identifier: MIT
// The floor for our stack: the least a Qt 6 Widgets tray program can be. One
// frameless window with a label whose text changes every second, driven by a
// one-second timer, and a tray icon. Benchmarks start it beside noctivo in the
// same run, so that the ratios do not depend on the machine of the day.
//
//   noctivo_floor                the program as described
//   noctivo_floor --label-hidden the same with the label hidden (the timer
//                                still runs and sets its text)
//   noctivo_floor --tray-only    the tray icon alone: no window, no timer
//   noctivo_floor --fade         the program as described, whose window fades
//                                in 10 s after the start as noctivo's veil
//                                does: 113 steps of 2/255 of opacity, one
//                                every 200 ms (the least such a fade costs);
//                                where Qt cannot change a window's opacity
//                                (Wayland), each step repaints the label
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {

// Painted rather than loaded, so that no image plugin is needed.
QIcon trayIcon()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&pixmap);
    painter.setBrush(QColor(0x80, 0xc0, 0xff));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 14, 14);
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool labelHidden = argc > 1 && std::strcmp(argv[1], "--label-hidden") == 0;
    const bool trayOnly = argc > 1 && std::strcmp(argv[1], "--tray-only") == 0;
    const bool fade = argc > 1 && std::strcmp(argv[1], "--fade") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    app.setQuitOnLastWindowClosed(false);

    QSystemTrayIcon tray(trayIcon());
    tray.setToolTip(QStringLiteral("noctivo_floor"));
    tray.show();
    if (trayOnly)
        return app.exec();

    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("noctivo_floor"));
    window.setGeometry(0, 0, 320, 240);
    QLabel label(QStringLiteral("0"), &window);
    label.setGeometry(56, 56, 221, 42);
    label.setVisible(!labelHidden);

    int seconds = 0;
    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, &label, [&] { label.setText(QString::number(++seconds)); });
    timer.start();

    int alpha = 0;
    QTimer steps;
    steps.setInterval(200);
    steps.setTimerType(Qt::PreciseTimer);
    const bool opacity = QGuiApplication::platformName() != QLatin1String("wayland");
    QObject::connect(&steps, &QTimer::timeout, &window, [&] {
        alpha += 2;
        if (opacity)
            window.setWindowOpacity(alpha / 255.0);
        else
            label.setText(QString::number(alpha));
        if (alpha >= 225)
            steps.stop();
    });
    if (fade && opacity)
        window.setWindowOpacity(0);
    if (fade)
        QTimer::singleShot(10000, &steps, qOverload<>(&QTimer::start));

    window.show();
    return app.exec();
}
