// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// A named symbol drawn from the symbols font, sized in points like the symbol it stands for.
Text {
    property string symbol
    property real size: 12

    text: Theme.glyph(symbol)
    font: Theme.symbol(size)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
