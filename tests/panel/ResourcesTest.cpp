// SPDX-License-Identifier: GPL-3.0-or-later
// The artwork, fonts and symbol table the panel and the tray draw with.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <set>

#include "panel/SensorSections.h"
#include "resources/KelvaneResources.h"

namespace kelvane {
namespace {

int opaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 128;
    }
    return n;
}

TEST(Resources, ArtworkRendersAtTraySizes) {
    for (const char* path : {menuBarIconPath, aboutIconPath}) {
        QSvgRenderer renderer(QString::fromLatin1(path));
        ASSERT_TRUE(renderer.isValid()) << path;
        for (int side : {17, 22, 54}) {
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter);
            painter.end();
            // Something substantial is drawn, and not a filled square.
            EXPECT_GT(opaquePixels(image), side * side / 6) << path << " at " << side;
            EXPECT_LT(opaquePixels(image), side * side) << path << " at " << side;
        }
    }
}

TEST(Resources, BundledFontsRegisterTheirFamilies) {
    const auto& families = embeddedFontFamilies();
    EXPECT_EQ(families.rounded, "Quicksand");
    EXPECT_EQ(families.roundedMedium, "Quicksand Medium");
    EXPECT_EQ(families.monospaced, "JetBrains Mono");
    EXPECT_EQ(families.symbols, "Material Icons");
    // Registering twice hands back the same families.
    EXPECT_EQ(&embeddedFontFamilies(), &families);
}

TEST(Resources, EverySymbolOfTheTableHasAGlyph) {
    QFile file(QStringLiteral(":/kelvane/fonts/MaterialIcons-Regular.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QRawFont font(file.readAll(), 24);
    ASSERT_TRUE(font.isValid());
    std::set<std::string_view> names;
    for (const auto& [name, codepoint] : symbolTable()) {
        EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
        EXPECT_TRUE(font.supportsCharacter(codepoint)) << name;
        EXPECT_EQ(symbolGlyph(name).toUcs4().value(0), codepoint) << name;
    }
    EXPECT_TRUE(symbolGlyph("no.such.symbol").isEmpty());
    EXPECT_FALSE(symbolCodepoint("").has_value());
}

TEST(Resources, EverySymbolThePanelNamesIsInTheTable) {
    std::set<std::string> used;
    for (const auto& section : sensorSectionTable()) used.insert(std::string(section.icon));
    const QDir panel(QString::fromLocal8Bit(qgetenv("KELVANE_SOURCE_DIR")) + QStringLiteral("/panel"));
    const auto files = panel.entryList({QStringLiteral("*.qml")});
    ASSERT_FALSE(files.empty()) << panel.path().toStdString();
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    for (const QString& name : files) {
        QFile file(panel.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (!line.trimmed().startsWith(QStringLiteral("symbol:"))) continue;
            for (const auto& match : quoted.globalMatch(line)) used.insert(match.captured(1).toStdString());
        }
    }
    EXPECT_GT(used.size(), 15u);
    for (const auto& name : used) EXPECT_TRUE(symbolCodepoint(name).has_value()) << name;
}

}  // namespace
}  // namespace kelvane
