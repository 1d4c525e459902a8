// SPDX-License-Identifier: GPL-3.0-or-later
// Draws artwork from its SVG at build time, as the tray shows it, into a C++ source:
// kelvane_render_artwork OUTPUT.cpp SIDE NAME=SOURCE.svg...
// so that the tray needs no SVG renderer to show it.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage drawn(const QString& source, int side) {
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) return {};
    // As the tray drew it when it still rendered the SVG itself: the whole image, antialiased.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp SIDE NAME=SOURCE.svg...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int side = QByteArray(argv[2]).toInt();
    if (side <= 0) {
        std::fprintf(stderr, "bad side %s\n", argv[2]);
        return 2;
    }
    QByteArray out =
        "// Drawn by kelvane_render_artwork from the SVG sources; do not edit.\n"
        "#include \"resources/TrayArtwork.h\"\n\nnamespace kelvane {\nnamespace {\n\n";
    QByteArray lookup = "TrayArtworkPixels trayArtworkPixels(std::string_view name) {\n";
    for (int i = 3; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        const qsizetype equals = argument.indexOf('=');
        if (equals <= 0) {
            std::fprintf(stderr, "bad artwork %s\n", argv[i]);
            return 2;
        }
        const QImage image = drawn(QString::fromLocal8Bit(argument.mid(equals + 1)), side);
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", argument.mid(equals + 1).constData());
            return 1;
        }
        // Whole pixels, not bytes: the same colours whatever the target's byte order.
        const QByteArray array = "pixels" + QByteArray::number(i);
        out += "const unsigned int " + array + "[] = {";
        for (int y = 0; y < side; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < side; ++x)
                out += ((y * side + x) % 8 == 0 ? "\n    0x" : " 0x") + QByteArray::number(row[x], 16) + ',';
        }
        out += "\n};\n\n";
        lookup += "    if (name == \"" + argument.left(equals) + "\") return {" + array + ", " +
                  QByteArray::number(side) + "};\n";
    }
    out += "}  // namespace\n\n" + lookup + "    return {};\n}\n\n}  // namespace kelvane\n";
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
