#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

#include <cmath>

#include "shell/TrayIconArt.h"

namespace kelvane {
namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tray_art_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: torn down among the static destructors, Qt's font caches would be cut loose.
    static auto* instance = new QGuiApplication(argc, argv);
    return *instance;
}

int opaquePixels(const QImage& image, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

TEST(TrayIconArt, FirstCompactValueOfATitle) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {" ", ""},
        {" 45.50°", "45.50°"},
        {" 45.50°  1200rpm  12.56 V", "45.50°"},
        {" 12.56 V  45.50°", "12.56 V"},
        {" Intel(R) Cor", "Intel(R) Cor"},
    };
    for (const auto& [title, value] : cases) EXPECT_EQ(firstCompactValue(title), value) << title.toStdString();
}

double leadingNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?"));
    return number.match(text).captured(0).toDouble();
}

TEST(TrayIconArt, ValuesStayLegibleAtTwentyTwoPixels) {
    app();
    struct Case {
        QString value;
        QString number;  // what the first line starts with
        QString unit;
    };
    const std::vector<Case> cases = {
        {"45.50°", "4", "°"},   {"105.25°", "105", "°"}, {"-3.50°", "-3", "°"}, {"1200rpm", "1200", "rpm"},
        {"12.56 V", "12", "V"}, {"800MHz", "800", "MHz"}, {"1.25 A", "1", "A"},  {"87 %", "87", "%"},
        {"0.003 W", "0", "W"},
    };
    for (const Case& c : cases) {
        const std::string what = c.value.toStdString();
        const TrayValueLayout layout = layoutTrayValue(c.value, 22);
        ASSERT_FALSE(layout.lines.isEmpty()) << what;
        ASSERT_EQ(layout.lines.size(), layout.pixelSizes.size()) << what;
        for (int size : layout.pixelSizes) EXPECT_GE(size, minimumLegiblePixelSize) << what;
        EXPECT_TRUE(layout.lines.first().startsWith(c.number)) << what << " -> " << layout.lines.join('|').toStdString();
        // Rounded, never cut: the number shown is the value to the decimals kept.
        EXPECT_LE(std::abs(leadingNumber(layout.lines.first()) - leadingNumber(c.value)), 0.5) << what;
        const QString shown = layout.lines.join(QString());
        EXPECT_EQ(layout.rounded, QString(shown).remove(' ') != QString(c.value).remove(' ')) << what;
        EXPECT_TRUE(shown.endsWith(c.unit)) << "the unit is never dropped: " << what;
    }
    // Short values keep every character, on one line.
    EXPECT_EQ(layoutTrayValue("45°", 22).lines, QStringList{"45°"});
    EXPECT_FALSE(layoutTrayValue("45°", 22).rounded);
}

TEST(TrayIconArt, ArtworkWhileNothingIsPinnedAndABadgeOnceSomethingIs) {
    app();
    QImage artwork(68, 68, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(Qt::transparent);
    for (int y = 20; y < 48; ++y)
        for (int x = 28; x < 40; ++x) artwork.setPixel(x, y, qRgba(0, 0, 0, 255));

    const QImage idle = trayIconImage(artwork, true, QString(), 22, 2.0);
    EXPECT_EQ(idle.size(), QSize(44, 44));
    EXPECT_EQ(idle.devicePixelRatio(), 2.0);
    EXPECT_EQ(opaquePixels(idle, QRect(0, 0, 44, 4)), 0) << "the artwork keeps its margin";
    const QRgb face = idle.pixel(22, 22);
    EXPECT_GT(qRed(face), 200) << "a template image is drawn light";

    const QImage pinned = trayIconImage(artwork, true, QStringLiteral(" 45.50°  1200rpm"), 22, 1.0);
    EXPECT_EQ(pinned.size(), QSize(22, 22));
    EXPECT_GT(opaquePixels(pinned), 22 * 22 * 8 / 10) << "a badge fills the square";
    EXPECT_NE(pinned, trayIconImage(artwork, true, QStringLiteral(" 52.00°"), 22, 1.0)) << "the value is drawn";
    EXPECT_EQ(pinned, trayIconImage(artwork, true, QStringLiteral(" 45.50°  9rpm"), 22, 1.0))
        << "only the first value";
}

// Mean difference of two images' colours and alpha, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * a.width() * a.height());
}

TEST(TrayIconArt, LargerValueIconsReadAsTheSmallOneOnceAHostScalesThemDown) {
    app();
    const QString title = QStringLiteral(" 54.25°  1200rpm");
    const QImage small = trayIconImage(QImage(), false, title, 22);
    for (int side : {24, 32, 48}) {
        const QImage large = trayIconImage(QImage(), false, title, side);
        ASSERT_EQ(large.size(), QSize(side, side));
        EXPECT_EQ(large.devicePixelRatio(), 1.0);
        const QImage shown = large.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(small.format());
        // Drawn at their own size the text fills a larger share of the tile: 26-30 apart at 22.
        EXPECT_LT(meanDifference(shown, small), 16.0) << side << " px shown at 22";
    }
}

TEST(TrayIconArt, AValueIsDrawnTheSameWhateverWasDrawnBefore) {
    app();
    // Icons are drawn over kept badges with kept text extents: nothing of one value may stay in the next.
    const QStringList values = {QStringLiteral(" 45.50°"), QStringLiteral(" 1200rpm"), QStringLiteral(" 3.30 V")};
    std::vector<QImage> first;
    for (const QString& value : values)
        for (int side : {16, 22, 48}) first.push_back(trayIconImage(QImage(), false, value, side, 1.5));
    std::size_t i = 0;
    for (const QString& value : values)
        for (int side : {16, 22, 48}) {
            const QImage again = trayIconImage(QImage(), false, value, side, 1.5);
            EXPECT_EQ(again, first[i]) << value.toStdString() << " at " << side;
            EXPECT_NE(again, trayIconImage(QImage(), false, QStringLiteral(" 99.99°"), side, 1.5));
            ++i;
        }
}

}  // namespace
}  // namespace kelvane
