// SPDX-License-Identifier: MIT
// Build-time helper: renders a picture drawn as SVG at the sizes it is shown
// in, as PNG files (the icon theme's) or as raw pixels (the program's own):
// the program then loads neither an SVG renderer nor an image decoder.
//
//   render_icons [--rgba] IN.svg OUT_PREFIX SIZE...
//
// writes OUT_PREFIX_SIZE.png, or with --rgba OUT_PREFIX_SIZE.rgba: SIZE rows
// of SIZE premultiplied pixels, four bytes each in the order red, green,
// blue, alpha, whatever the machine's byte order.
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool rgba = argc > 1 && std::strcmp(argv[1], "--rgba") == 0;
    const int first = rgba ? 2 : 1;
    if (argc < first + 3) {
        std::fprintf(stderr, "usage: render_icons [--rgba] IN.svg OUT_PREFIX SIZE...\n");
        return 2;
    }
    QCoreApplication app(argc, argv); // for the image format plugins
    const QString in = QString::fromLocal8Bit(argv[first]);
    const QString prefix = QString::fromLocal8Bit(argv[first + 1]);
    for (int i = first + 2; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        QImageReader reader(in, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString out = prefix + QLatin1Char('_') + QString::number(size) + (rgba ? QStringLiteral(".rgba") : QStringLiteral(".png"));
        bool written = false;
        if (size > 0 && !image.isNull() && rgba) {
            const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
            QFile file(out);
            written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            for (int y = 0; written && y < size; ++y)
                written = file.write(reinterpret_cast<const char *>(pixels.constScanLine(y)), qint64(size) * 4) == qint64(size) * 4;
            written = written && file.flush();
        } else if (size > 0 && !image.isNull()) {
            written = image.save(out, "png");
        }
        if (!written) {
            std::fprintf(stderr, "render_icons: %s at %d px: %s\n", argv[first], size, qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
