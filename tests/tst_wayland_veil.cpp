// SPDX-License-Identifier: MIT
// The Wayland overlay's geometry and its start-up probe, without a compositor.
#include "platform/wayland/wayland_platform.h"
#include "platform/wayland/wayland_probe.h"

#include <QImage>
#include <QRegion>
#include <QtMath>
#include <QTest>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

class TestWaylandVeil : public QObject {
    Q_OBJECT
private slots:
    void strips_data();
    void strips();
    void scale_data();
    void scale();
    void labelCutAtTheSurface_data();
    void labelCutAtTheSurface();
    void probeLeavesAHandedOverSocketAlone();
};

void TestWaylandVeil::strips_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("label");
    QTest::newRow("label inside") << QSize(1280, 800) << QRect(56, 56, 407, 42);
    QTest::newRow("label at the top-left corner") << QSize(1280, 800) << QRect(0, 0, 100, 40);
    QTest::newRow("label at the bottom-right corner") << QSize(1280, 800) << QRect(1180, 760, 100, 40);
    QTest::newRow("label wider than the surface") << QSize(300, 200) << QRect(56, 56, 407, 42);
    QTest::newRow("label below a short surface") << QSize(1280, 50) << QRect(56, 56, 407, 42);
    QTest::newRow("no label") << QSize(1280, 800) << QRect();
    QTest::newRow("label over everything") << QSize(100, 40) << QRect(0, 0, 100, 40);
}

// A gap shows the desktop unveiled, an overlap a darker band: the strips and
// the label must tile the surface exactly.
void TestWaylandVeil::strips()
{
    QFETCH(QSize, size);
    QFETCH(QRect, label);
    const QRect whole(QPoint(), size);
    const QRect shown = label & whole;
    QRegion covered(shown);
    qint64 area = qint64(shown.width()) * shown.height();
    for (const QRect &strip : wayland_veil::stripsAround(size, label)) {
        if (strip.isEmpty())
            continue;
        QVERIFY2(whole.contains(strip), "a strip reaches beyond the surface");
        QVERIFY2(!covered.intersects(strip), "two parts overlap");
        covered += strip;
        area += qint64(strip.width()) * strip.height();
    }
    QCOMPARE(covered, QRegion(whole));
    QCOMPARE(area, qint64(size.width()) * size.height());
}

void TestWaylandVeil::scale_data()
{
    QTest::addColumn<QSize>("mode");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<int>("logicalWidth");
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << QSize(1280, 800) << false << 1280 << 1.0;
    QTest::newRow("scale 1.5, width rounded down") << QSize(1280, 800) << false << 853 << 1.5;
    QTest::newRow("scale 1.25") << QSize(1920, 1080) << false << 1536 << 1.25;
    QTest::newRow("scale 2") << QSize(3840, 2160) << false << 1920 << 2.0;
    QTest::newRow("rotated, scale 1.5") << QSize(1280, 800) << true << 533 << 1.5;
    QTest::newRow("mode unknown") << QSize() << false << 1280 << 1.0;
    QTest::newRow("logical size unknown") << QSize(1280, 800) << false << 0 << 1.0;
}

void TestWaylandVeil::scale()
{
    QFETCH(QSize, mode);
    QFETCH(bool, turned);
    QFETCH(int, logicalWidth);
    QFETCH(double, scale);
    QCOMPARE(wayland_veil::scaleOf(mode, turned, logicalWidth), scale);
}

void TestWaylandVeil::labelCutAtTheSurface_data()
{
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("pixels"); // of the part that shows, from the picture's corner
    // The label at (56, 56), 100x40: the surface starts at the form's corner,
    // so only its right and bottom edges can cut the label.
    QTest::newRow("inside") << QSize(1280, 800) << 1.0 << QSize(100, 40);
    QTest::newRow("beyond the right edge") << QSize(120, 800) << 1.0 << QSize(64, 40);
    QTest::newRow("beyond the bottom, scale 2") << QSize(1280, 80) << 2.0 << QSize(200, 48);
    QTest::newRow("beyond both, scale 1.5") << QSize(130, 90) << 1.5 << QSize(111, 51);
}

// On a surface smaller than the form the label shows only in part: that
// part of its picture, not the whole picture squeezed into it.
void TestWaylandVeil::labelCutAtTheSurface()
{
    QFETCH(QSize, surface);
    QFETCH(double, scale);
    QFETCH(QSize, pixels);
    const QRect label(56, 56, 100, 40);
    QImage picture(qCeil(label.width() * scale), qCeil(label.height() * scale), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 0xff, y, 7));
    }
    const QImage cut = wayland_veil::pictureWithin(picture, label, label & QRect(QPoint(), surface), scale);
    QCOMPARE(cut, picture.copy(QRect(QPoint(), pixels)));
}

// A launcher's connected socket serves one connection: the probe must leave
// it, and its variable, to Qt.
void TestWaylandVeil::probeLeavesAHandedOverSocketAlone()
{
    int pair[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const QByteArray fd = QByteArray::number(pair[0]);
    qputenv("WAYLAND_SOCKET", fd);
    QCOMPARE(wayland_probe::compositor(), wayland_probe::Compositor::WithLayerShell);
    QCOMPARE(qgetenv("WAYLAND_SOCKET"), fd);
    QVERIFY2(fcntl(pair[0], F_GETFD) != -1, "the socket was closed");
    char byte = 0;
    QCOMPARE(recv(pair[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1)); // nothing was sent on it
    qunsetenv("WAYLAND_SOCKET");
    close(pair[0]);
    close(pair[1]);
}

QTEST_MAIN(TestWaylandVeil)
#include "tst_wayland_veil.moc"
