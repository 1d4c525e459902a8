// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThread>
#include <QThreadPool>

#include <cmath>
#include <dirent.h>

#include "resources/KelvaneResources.h"
#include "resources/TrayArtwork.h"
#include "shell/TrayIconArt.h"

namespace kelvane {
namespace {

// Exercises the way from a title text to a tray icon: the first value is taken from the title,
// split into number, separator and unit, laid out in lines for the side asked for and drawn on a
// badge, while an empty title gives the artwork instead. Text results are held against tables and
// a reference expression, pictures by counting or comparing pixels. Tests that lay out or draw
// call app() before they do so, since fonts need a QGuiApplication; the first call creates the one
// instance that the rest of the program shares.
QGuiApplication& app() {
    // QGuiApplication keeps references to argc and argv and needs them for as long as it lives, so
    // they are static like the instance.
    static int argc = 1;
    static char name[] = "tray_art_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: torn down among the static destructors, Qt's font caches would be cut loose.
    static auto* instance = new QGuiApplication(argc, argv);
    return *instance;
}

// Counts the pixels with any alpha at all, so a faint antialiased edge counts as much as a solid
// one. The area is in image pixels, whatever the device pixel ratio, and must lie inside the
// image.
int opaquePixels(const QImage& image, QRect area = {}) {
    // The default QRect is null and stands for the whole image.
    if (area.isNull()) area = image.rect();
    int n = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence the inclusive
    // bounds: QRect(0, 0, 44, 4) covers rows 0 to 3.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

TEST(TrayIconArt, FirstCompactValueOfATitle) {
    // Values are set apart by two spaces, while a single space belongs to the value: " 12.56 V
    // 45.50°" gives "12.56 V". The leading space is dropped, and a text without a number is
    // returned whole.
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

// Gives 0 for a text that doesn't start with a number, because an empty capture converts to 0.
// Signs and decimals are read, the unit after them is ignored.
double leadingNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?"));
    return number.match(text).captured(0).toDouble();
}

// What the parts of a value were taken with before: the expression, kept here as the reference.
TrayValueParts partsByExpression(const QString& value) {
    // The point is taken only together with a digit after it, so "1." leaves "." to the unit. \d
    // and \s match ASCII here, and "." matches no line break, so "45 a\nb" fails as a whole, yet $
    // still accepts one line break at the very end.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?\\d+)(?:\\.(\\d+))?(\\s*)(.*)$"));
    TrayValueParts parts;
    const auto match = pattern.match(value);
    if (!match.hasMatch()) return parts;
    parts.number = match.captured(1);
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        parts.number += QLatin1Char('.') + match.captured(2);
        parts.decimals = static_cast<int>(match.captured(2).size());
    }
    parts.separator = match.captured(3);
    parts.unit = match.captured(4).trimmed();
    bool ok = false;
    parts.numeric = parts.number.toDouble(&ok);
    // Digits that overflow a double fail the conversion. The number is then emptied, but
    // separator, unit and decimals stay as matched, and the splitter has to agree on those too.
    if (!ok) parts.number.clear();
    return parts;
}

// Puts all fields in one string so that two results can be compared and printed at once. The texts
// are joined outside the arg() calls, so a "%1" in a unit would not be replaced. The numeric value
// is written with arg()'s default six significant digits; the digits in full are compared through
// the number's text.
std::string described(const TrayValueParts& parts) {
    return (QStringList{parts.number, parts.separator, parts.unit}.join('|') +
            QStringLiteral("|%1|%2").arg(parts.decimals).arg(parts.numeric))
        .toStdString();
}

TEST(TrayIconArt, AValueSplitsIntoNumberSeparatorAndUnit) {
    struct Case {
        QString value;
        QString number;
        QString separator;
        QString unit;
        int decimals;
    };
    // An empty number marks a text that isn't a value; its separator and unit are then empty as
    // well and its decimals 0. Decimals counts the digits after the point as written, so "45.50°"
    // has 2.
    const std::vector<Case> cases = {
        {"45.50°", "45.50", "", "°", 2},
        {"12.56 V", "12.56", " ", "V", 2},
        {"-3.5 °C", "-3.5", " ", "°C", 1},
        {"+7rpm", "+7", "", "rpm", 0},
        {"87 %", "87", " ", "%", 0},
        {"1.", "1", "", ".", 0},
        {"1.x", "1", "", ".x", 0},
        {"1\t\tC\n", "1", "\t\t", "C", 0},
        {"45 \n", "45", " \n", "", 0},
        {"45 a\nb", "", "", "", 0},  // a line break inside: not a number
        {"Intel(R) Cor", "", "", "", 0},
        {".5 V", "", "", "", 0},
        {"", "", "", "", 0},
        {QString::fromUtf16(u"45\u00a0C"), "45", "", QString::fromUtf16(u"\u00a0C").trimmed(), 0},
        {QString::fromUtf16(u"\u0661\u0662"), "", "", "", 0},  // digits, but not ASCII ones
    };
    for (const Case& c : cases) {
        const TrayValueParts parts = splitTrayValue(c.value);
        EXPECT_EQ(parts.number, c.number) << c.value.toStdString();
        EXPECT_EQ(parts.separator, c.separator) << c.value.toStdString();
        EXPECT_EQ(parts.unit, c.unit) << c.value.toStdString();
        EXPECT_EQ(parts.decimals, c.decimals) << c.value.toStdString();
    }
    EXPECT_DOUBLE_EQ(splitTrayValue("-3.5 °C").numeric, -3.5);
}

TEST(TrayIconArt, ValuesSplitAsTheExpressionSplitThem) {
    // Every string of up to five characters over these: signs, digits, points, white space and
    // line breaks, a unit, a non-ASCII space and a surrogate left alone.
    const QString alphabet = QString::fromUtf16(u"4+-. \t\n\r\u00b0V\u00a0") + QChar(0xD800);
    // The empty string is both a case of its own and the seed that the longer strings grow from.
    std::vector<QString> values{QString()};
    // Each round appends every character to the strings of the previous length, which lie in
    // [from, to). With 12 characters the rounds add 12, 144, 1728, 20736 and 248832 strings.
    for (std::size_t from = 0, length = 0; length < 5; ++length) {
        // Read before the loops below push anything: the vector grows while it is walked, and a
        // live size() would never be reached.
        const std::size_t to = values.size();
        for (std::size_t i = from; i < to; ++i)
            for (QChar c : alphabet) values.push_back(values[i] + c);
        from = to;
    }
    values.push_back(QStringLiteral("45 ") + QString::fromUtf16(u"\U0001F600"));
    values.push_back(QStringLiteral("1") + QString(400, QLatin1Char('9')));  // beyond a double
    int differing = 0;
    for (const QString& value : values) {
        const std::string expected = described(partsByExpression(value));
        const std::string actual = described(splitTrayValue(value));
        // All differences are counted but only the first ten are printed, as one slip in the
        // splitter could otherwise fill the log with thousands of lines.
        if (expected != actual && ++differing <= 10)
            ADD_FAILURE() << value.toUtf8().toPercentEncoding().toStdString() << ": " << actual << " instead of "
                          << expected;
    }
    EXPECT_EQ(differing, 0) << "of " << values.size();
}

TEST(TrayIconArt, ValuesStayLegibleAtTwentyTwoPixels) {
    // Constructed before app(), so in a run of the whole file the constructor runs while there is
    // no application yet.
    TrayIconArt art;
    app();
    struct Case {
        QString value;
        QString number;  // what the first line starts with
        QString unit;
    };
    // The number is just the start that the first line must have, because the decimals kept are
    // left to the layout: for "45.50°" both "45.5" and "46" start with 4 and lie within 0.5.
    const std::vector<Case> cases = {
        {"45.50°", "4", "°"},       {"105.25°", "105", "°"}, {"-3.50°", "-3", "°"},
        {"1200rpm", "1200", "rpm"}, {"12.56 V", "12", "V"},  {"800MHz", "800", "MHz"},
        {"1.25 A", "1", "A"},       {"87 %", "87", "%"},     {"0.003 W", "0", "W"},
    };
    for (const Case& c : cases) {
        const std::string what = c.value.toStdString();
        const TrayValueLayout layout = art.layout(c.value, 22);
        ASSERT_FALSE(layout.lines.isEmpty()) << what;
        // Lines and pixel sizes go in pairs, one font size for each line.
        ASSERT_EQ(layout.lines.size(), layout.pixelSizes.size()) << what;
        for (int size : layout.pixelSizes) EXPECT_GE(size, minimumLegiblePixelSize) << what;
        EXPECT_TRUE(layout.lines.first().startsWith(c.number))
            << what << " -> " << layout.lines.join('|').toStdString();
        // Rounded, never cut: the number shown is the value to the decimals kept.
        EXPECT_LE(std::abs(leadingNumber(layout.lines.first()) - leadingNumber(c.value)), 0.5) << what;
        const QString shown = layout.lines.join(QString());
        // Spaces are left out of the comparison, since a value broken between number and unit
        // loses its separator without being rounded. The copies are needed because remove()
        // changes the string it is called on.
        EXPECT_EQ(layout.rounded, QString(shown).remove(' ') != QString(c.value).remove(' ')) << what;
        EXPECT_TRUE(shown.endsWith(c.unit)) << "the unit is never dropped: " << what;
    }
    // Short values keep every character, on one line.
    EXPECT_EQ(art.layout("45°", 22).lines, QStringList{"45°"});
    EXPECT_FALSE(art.layout("45°", 22).rounded);
}

TEST(TrayIconArt, TheCompiledInArtworkIsTheSvgDrawnAtRunTime) {
    app();
    QSvgRenderer svg(QString::fromLatin1(menuBarIconPath));
    ASSERT_TRUE(svg.isValid());
    QImage expected(17 * 4, 17 * 4, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever the SVG draws nothing.
    expected.fill(Qt::transparent);
    {
        // The painter must end before the image is read, hence the block around it.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
    }
    // Rules out an SVG that loads but draws nothing, which would make the comparison below say
    // little.
    ASSERT_GT(opaquePixels(expected), 0);
    const std::optional<QImage> artwork = trayArtwork(QStringLiteral("MenuBarIcon"));
    ASSERT_TRUE(artwork.has_value());
    EXPECT_EQ(artwork->format(), expected.format());
    EXPECT_EQ(*artwork, expected) << "redrawn from the SVG, some pixel differs";
    EXPECT_FALSE(trayArtwork(QStringLiteral("AboutIcon")).has_value()) << "the tray draws only its own";
}

TEST(TrayIconArt, ArtworkWhileNothingIsPinnedAndABadgeOnceSomethingIs) {
    TrayIconArt art;
    app();
    // A black bar of 12 by 28 pixels in the middle of a transparent square: its centre is at 34,
    // 34, which falls on 22, 22 of the 44 pixel icon.
    QImage artwork(68, 68, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(Qt::transparent);
    for (int y = 20; y < 48; ++y)
        for (int x = 28; x < 40; ++x) artwork.setPixel(x, y, qRgba(0, 0, 0, 255));

    // The side is in logical pixels: 22 at a ratio of 2.0 makes an image of 44 by 44. An empty
    // title asks for the artwork.
    const QImage idle = art.image(artwork, true, QString(), 22, 2.0);
    EXPECT_EQ(idle.size(), QSize(44, 44));
    EXPECT_EQ(idle.devicePixelRatio(), 2.0);
    EXPECT_EQ(opaquePixels(idle, QRect(0, 0, 44, 4)), 0) << "the artwork keeps its margin";
    // pixel() counts device pixels, so this is the centre of the icon and lies within the bar,
    // which was black in the source.
    const QRgb face = idle.pixel(22, 22);
    EXPECT_GT(qRed(face), 200) << "a template image is drawn light";

    const QImage pinned = art.image(artwork, true, QStringLiteral(" 45.50°  1200rpm"), 22, 1.0);
    EXPECT_EQ(pinned.size(), QSize(22, 22));
    // 387 of the 484 pixels; the rest is left for rounded corners.
    EXPECT_GT(opaquePixels(pinned), 22 * 22 * 8 / 10) << "a badge fills the square";
    EXPECT_NE(pinned, art.image(artwork, true, QStringLiteral(" 52.00°"), 22, 1.0)) << "the value is drawn";
    EXPECT_EQ(pinned, art.image(artwork, true, QStringLiteral(" 45.50°  9rpm"), 22, 1.0)) << "only the first value";
}

// WCAG's relative luminance of an opaque colour.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        // Undoes the sRGB curve: a straight line near black, a power above it.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white 1.
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

TEST(TrayIconArt, AnAlertTurnsTheBadgeRedAndTheValueStaysReadableOnIt) {
    TrayIconArt art;
    app();
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage icon = alertTinted(art.image(QImage(), false, QStringLiteral(" 93.25°"), 22, ratio))
                                .convertToFormat(QImage::Format_ARGB32);
        // The badge is the colour most of the square has; the value is its lightest.
        std::map<QRgb, int> counts;
        // Transparent black has luminance 0, so the first pixel with any light replaces it.
        QRgb lightest = 0;
        // The outer two rows and columns are left out, so that the tile's edge has no say in which
        // colour counts as the badge.
        for (int y = 2; y < icon.height() - 2; ++y)
            for (int x = 2; x < icon.width() - 2; ++x) {
                const QRgb c = icon.pixel(x, y);
                // Half-transparent pixels of the rounded corners are neither badge nor ink.
                if (qAlpha(c) < 200) continue;
                ++counts[c];
                if (luminance(c) > luminance(lightest)) lightest = c;
            }
        // max_element on an empty map would return end(), which must not be dereferenced.
        ASSERT_FALSE(counts.empty());
        const QRgb badge = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
        EXPECT_GT(qRed(badge), qGreen(badge) + 100) << "the badge is red at " << ratio;
        // WCAG's contrast ratio, with 4.5 the minimum for normal text. Even white needs a badge
        // with a luminance of at most 0.183: on pure red, at 0.2126, it reaches just 4.0.
        EXPECT_GE((luminance(lightest) + 0.05) / (luminance(badge) + 0.05), 4.5) << "at " << ratio;
    }
}

// Mean difference of two images' colours and alpha, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    // Both images must have the same size, as the loops run over the first. Opaque against
    // transparent black differs by 255 in one of four channels, which makes 63.75.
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
    TrayIconArt art;
    app();
    const QString title = QStringLiteral(" 54.25°  1200rpm");
    // The reference is the icon at 22, the size to which the larger ones are scaled below.
    const QImage small = art.image(QImage(), false, title, 22);
    for (int side : {24, 32, 48}) {
        const QImage large = art.image(QImage(), false, title, side);
        ASSERT_EQ(large.size(), QSize(side, side));
        EXPECT_EQ(large.devicePixelRatio(), 1.0);
        const QImage shown =
            large.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(small.format());
        // Drawn at their own size the text fills a larger share of the tile: 26-30 apart at 22.
        EXPECT_LT(meanDifference(shown, small), 16.0) << side << " px shown at 22";
    }
}

TEST(TrayIconArt, AValueIsDrawnTheSameWhateverWasDrawnBefore) {
    TrayIconArt art;
    app();
    // Icons are drawn over kept badges with kept text extents: nothing of one value may stay in the next.
    const QStringList values = {QStringLiteral(" 45.50°"), QStringLiteral(" 1200rpm"), QStringLiteral(" 3.30 V")};
    // Filled value by value and, within a value, side by side; the second pass walks in the same
    // order, so i finds the matching image: " 1200rpm" at 48 is number 5.
    std::vector<QImage> first;
    for (const QString& value : values)
        for (int side : {16, 22, 48}) first.push_back(art.image(QImage(), false, value, side, 1.5));
    std::size_t i = 0;
    for (const QString& value : values)
        for (int side : {16, 22, 48}) {
            const QImage again = art.image(QImage(), false, value, side, 1.5);
            EXPECT_EQ(again, first[i]) << value.toStdString() << " at " << side;
            // Shows that the value matters, and also puts a different text through the kept badge
            // of this side just before the next value is drawn.
            EXPECT_NE(again, art.image(QImage(), false, QStringLiteral(" 99.99°"), side, 1.5));
            ++i;
        }
}

// The threads of this process, from /proc.
int threadCount() {
    // The kernel lists one directory for each thread; the name check skips "." and "..". The
    // result is 0 if the directory can't be opened.
    int n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) n += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return n;
}

// Once threads that were ending are gone: the same count twice, 20 ms apart.
int settledThreadCount() {
    int count = threadCount();
    // Gives up after 50 rounds, about a second, and returns the last count even if it still
    // changes.
    for (int i = 0; i < 50; ++i) {
        QThread::msleep(20);
        const int again = threadCount();
        if (again == count) break;
        count = again;
    }
    return count;
}

TEST(TrayIconArt, ValueIconsAreDrawnOnTheCallingThreadWithoutSeams) {
    TrayIconArt art;
    app();
    // Ratios no other test draws at, so that every badge is drawn here and not taken from the kept ones.
    for (const qreal ratio : {1.75, 2.5, 3.25}) {
        QThreadPool::globalInstance()->waitForDone();  // ends the pool's idle threads
        const int before = settledThreadCount();
        for (const int side : {16, 22, 24, 32, 48}) {
            const QImage icon = art.image(QImage(), false, QStringLiteral(" 45.50°  1200rpm"), side, ratio);
            // The badge's left edge, beside the text: the same pixels on every row between its corners.
            const int drawnSide = std::min(side, 22);  // larger ones are the 22 drawn finer
            // Device pixels for each unit of the drawing. At side 48 and ratio 2.5 the icon is 120
            // wide but drawn as 22, so the scale is about 5.45.
            const double scale = static_cast<double>(icon.width()) / drawnSide;
            // First row below the rounded corner, rounded up so that no curved pixel is compared.
            // For the same icon: 4.9 times 5.45 gives 26.7, so row 27.
            const int corner = static_cast<int>(std::ceil((0.5 + drawnSide * 0.2) * scale));
            for (int x = 0; x < 2; ++x)
                for (int y = corner + 1; y < icon.height() - corner; ++y)
                    ASSERT_EQ(icon.pixel(x, y), icon.pixel(x, corner)) << side << " px at " << ratio << ", row " << y;
        }
        // Qt's raster engine hands large fills to its thread pool, whose threads would linger in an idle tray.
        EXPECT_EQ(threadCount(), before) << "at " << ratio;
    }
}

// Pixels light enough to be the value's ink on the dark badge.
int inkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qRed(image.pixel(x, y)) > 160 ? 1 : 0;
    return n;
}

TEST(TrayIconArt, TextsTheValueFontLacksAreStillDrawn) {
    TrayIconArt art;
    app();
    // Set from kept glyphs where the font has them all, by QPainter with its fallback fonts otherwise.
    for (const char* value : {" 温度", " 45 \u2603", " 12 \U0001F321"}) {
        // The three texts differ in kind: no number at all, a number with a symbol as its unit,
        // and one with a character that takes a surrogate pair in a QString.
        const QImage icon = art.image(QImage(), false, QString::fromUtf8(value), 22);
        EXPECT_GT(inkPixels(icon), 6) << value;
    }
    // The same threshold for a plain value, so that the limit of 6 is tied to ordinary text as
    // well.
    EXPECT_GT(inkPixels(art.image(QImage(), false, QStringLiteral(" 45.50°"), 22)), 6);
}

TEST(TrayIconArt, AnIconIsDrawnOnceAtTheSizeItIsPaintedAt) {
    TrayIconArt art;
    app();
    struct Asked {
        int side;
        qreal ratio;
    };
    std::vector<Asked> asked;
    // The callback holds asked and art by reference, so both are declared before the icon and
    // outlive it. Each entry in asked stands for one real drawing.
    const QIcon icon = drawnAtPaintSize([&asked, &art](int side, qreal ratio) {
        asked.push_back({side, ratio});
        return art.image(QImage(), false, QStringLiteral(" 45.50°"), side, ratio);
    });
    // trayer's slot: 22 by 20, none of the sizes a tray icon usually comes in.
    QImage slot(22, 20, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 3; ++i) {
        // Cleared before each paint: translucent edges painted over themselves would grow denser
        // and no longer match the expected image.
        slot.fill(Qt::transparent);
        QPainter painter(&slot);
        icon.paint(&painter, slot.rect());
    }
    ASSERT_EQ(asked.size(), 1u) << "painted again, the kept image is drawn";
    // The largest square that fits 22 by 20.
    EXPECT_EQ(asked[0].side, 20);
    EXPECT_EQ(asked[0].ratio, 1.0);
    const QImage expected = art.image(QImage(), false, QStringLiteral(" 45.50°"), 20);
    // The spare two columns are split evenly, so the icon starts at x = 1 and columns 0 and 21
    // stay empty.
    EXPECT_EQ(slot.copy(1, 0, 20, 20), expected.convertToFormat(slot.format())) << "centred, unscaled";
    EXPECT_EQ(opaquePixels(slot, QRect(0, 0, 1, 20)) + opaquePixels(slot, QRect(21, 0, 1, 20)), 0);

    QImage sharp(44, 40, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter begins, so that it works in logical units: 44 by 40 pixels become a
    // slot of 22 by 20.
    sharp.setDevicePixelRatio(2.0);
    sharp.fill(Qt::transparent);
    {
        QPainter painter(&sharp);
        icon.paint(&painter, QRect(0, 0, 22, 20));
    }
    // The side is 20 again, but the image kept for ratio 1.0 must not be reused at 2.0, so one
    // more drawing is asked for.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].side, 20);
    EXPECT_EQ(asked[1].ratio, 2.0) << "drawn for the device's pixels";
    EXPECT_EQ(icon.pixmap(QSize(16, 16)).size(), QSize(16, 16));
}

}  // namespace
}  // namespace kelvane
