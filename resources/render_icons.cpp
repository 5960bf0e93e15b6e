// SPDX-License-Identifier: MIT
// Build-time helper: renders a picture drawn as SVG to PNG files at the sizes
// the program shows it. The program then decodes small PNGs with what QtGui
// has built in, instead of loading an SVG renderer at every start.
//
//   render_icons IN.svg OUT_PREFIX SIZE...   writes OUT_PREFIX_SIZE.png
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icons IN.svg OUT_PREFIX SIZE...\n");
        return 2;
    }
    QCoreApplication app(argc, argv); // for the image format plugins
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        QImageReader reader(in, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString out = prefix + QLatin1Char('_') + QString::number(size) + QStringLiteral(".png");
        if (size <= 0 || image.isNull() || !image.save(out, "png")) {
            std::fprintf(stderr, "render_icons: %s at %d px: %s\n", argv[1], size, qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
