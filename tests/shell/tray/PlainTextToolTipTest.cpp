// SPDX-License-Identifier: GPL-3.0-or-later
// Names from sensors.conf and drivers reach the XEmbed tray's tooltip as plain text: markup in a
// label is shown as written and never loads anything (an <img> naming a FIFO froze the tray).

#include <QApplication>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <gtest/gtest.h>

#include "shell/XEmbedStatusItem.h"

namespace kelvane {
namespace {

// Every image a rich-text tooltip would load to show `html`.
QStringList imagesOf(const QTextDocument& document) {
    QStringList images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()) images << it.fragment().charFormat().toImageFormat().name();
        }
    }
    return images;
}

TEST(PlainTextToolTip, MarkupInALabelIsShownAsWritten) {
    const QString labels[] = {
        QStringLiteral("Kelvane \u2022 fan2 \u2022 <b>x</b> <a href='http://example.org'>y</a>: 1200 RPM"),
        QStringLiteral("<img src='/tmp/kelvane-fifo'> CPU: 45.50 \u00B0C\nSecond line &amp; more"),
        QStringLiteral("<html><body>Tdie</body></html>"),
    };
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        XEmbedStatusItem item;
        item.setToolTip(label);
        EXPECT_EQ(item.toolTip(), label);
        // What QToolTip does with it: rich text once it looks like markup, as this does.
        const QString shown = item.shownToolTip();
        ASSERT_TRUE(Qt::mightBeRichText(shown));
        QTextDocument document;
        document.setHtml(shown);
        EXPECT_EQ(document.toPlainText(), label);
        EXPECT_EQ(imagesOf(document), QStringList());
    }
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
