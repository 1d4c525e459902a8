// SPDX-License-Identifier: GPL-3.0-or-later
#include "KelvaneResources.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace kelvane {

namespace {

QString registerFamily(const QString& path) {
    // The face read in place from the program's own resource data: registering by path would copy
    // it onto the heap, and the face's engine would read it again.
    const QResource resource(path);
    const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                       ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                             reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())))
                       : QFontDatabase::addApplicationFont(path);
    if (id < 0) return {};
    return QFontDatabase::applicationFontFamilies(id).value(0);
}

}  // namespace

const EmbeddedFontFamilies& embeddedFontFamilies() {
    static const EmbeddedFontFamilies families = [] {
        EmbeddedFontFamilies f;
        // The medium face carries a family name of its own.
        f.rounded = registerFamily(QStringLiteral(":/kelvane/fonts/Quicksand-Bold.ttf"));
        f.roundedMedium = registerFamily(QStringLiteral(":/kelvane/fonts/Quicksand-Medium.ttf"));
        if (f.rounded.isEmpty()) f.rounded = f.roundedMedium;
        f.monospaced = registerFamily(QStringLiteral(":/kelvane/fonts/JetBrainsMono-Bold.ttf"));
        const QString monoExtraBold = registerFamily(QStringLiteral(":/kelvane/fonts/JetBrainsMono-ExtraBold.ttf"));
        if (f.monospaced.isEmpty()) f.monospaced = monoExtraBold;
        f.symbols = registerFamily(QStringLiteral(":/kelvane/fonts/MaterialIcons-Regular.ttf"));
        return f;
    }();
    return families;
}

const std::vector<std::pair<std::string_view, char32_t>>& symbolTable() {
    // Material Icons code points (names in the comments).
    static const std::vector<std::pair<std::string_view, char32_t>> table = {
        {"thermometer.medium", 0xf076},                 // thermostat
        {"exclamationmark.circle", 0xe001},             // error_outline
        {"exclamationmark.triangle.fill", 0xe002},      // warning
        {"line.3.horizontal.decrease.circle", 0xe152},  // filter_list
        {"cpu", 0xe322},                                // memory (a chip)
        {"display", 0xe30c},                            // desktop_windows
        {"memorychip", 0xe30d},                         // developer_board
        {"internaldrive", 0xe875},                      // dns (stacked drives)
        {"fanblades", 0xec18},                          // heat_pump (fan grille)
        {"waveform.path.ecg", 0xeaa2},                  // monitor_heart
        {"bolt.fill", 0xea0b},                          // bolt
        {"menubar.rectangle", 0xe069},                  // web_asset
        {"minus", 0xe15b},                              // remove
        {"plus", 0xe145},                               // add
        {"arrow.counterclockwise", 0xf053},             // restart_alt
        {"arrow.clockwise", 0xe5d5},                    // refresh
        {"checkmark.circle.fill", 0xe86c},              // check_circle
        {"circle", 0xe836},                             // radio_button_unchecked
        {"checkmark.square.fill", 0xe834},              // check_box
        {"square", 0xe835},                             // check_box_outline_blank
        {"doc.on.doc", 0xe14d},                         // content_copy
        {"eye", 0xe8f4},                                // visibility
        {"xmark.square", 0xf230},                       // disabled_by_default
        {"chart.xyaxis.line", 0xe6e1},                  // show_chart
        {"bell.fill", 0xe7f4},                          // notifications
        {"xmark", 0xe5cd},                              // close
    };
    return table;
}

std::optional<char32_t> symbolCodepoint(std::string_view symbolName) {
    for (const auto& [name, codepoint] : symbolTable()) {
        if (name == symbolName) return codepoint;
    }
    return std::nullopt;
}

QString symbolGlyph(std::string_view symbolName) {
    const auto codepoint = symbolCodepoint(symbolName);
    if (!codepoint) return {};
    return QString::fromUcs4(&*codepoint, 1);
}

}  // namespace kelvane
