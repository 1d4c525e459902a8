// SPDX-License-Identifier: GPL-3.0-or-later
// What the text helpers need of Qt's locale and ICU. The program itself, which loads no Qt,
// has its own definitions of these (shell/LazyQtText.cpp) that open Qt only when asked.
#include <QCollator>
#include <QLocale>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "StoreText.h"
#include "StoreTextCollation.h"

namespace kelvane::storetext {

namespace {

QCollator& threadCollator() {
    thread_local QCollator collator = [] {
        // Under the C locale QCollator compares code points and ignores numeric mode:
        // take the root collation there so that digit runs still compare by value.
        QLocale locale;
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

}  // namespace

// Only where the collation of A-Z is the root one: other languages order letters their own way
// (Czech "ch" after "h", Lithuanian "y" with "i", Danish "aa" after "z"). German, French,
// Italian, Dutch, Portuguese and Spanish keep the root order of unaccented letters (Spanish
// places only "ñ"); shell/LazyQtText.cpp names the same languages.
bool plainKeysFollowRootOrder() {
    static const bool root = [] {
        switch (QLocale().language()) {
            case QLocale::C:
            case QLocale::English:
            case QLocale::German:
            case QLocale::French:
            case QLocale::Italian:
            case QLocale::Dutch:
            case QLocale::Portuguese:
            case QLocale::Spanish: return true;
            default: return false;
        }
    }();
    return root;
}

std::size_t characterCount(std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype cut = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) {
            return std::string(text);
        }
        cut = next;
    }
    return s.left(cut).toStdString();
}

int naturalCompareWithCollator(std::string_view a, std::string_view b) {
    const int byCollator = threadCollator().compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                                    QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
    if (byCollator != 0) {
        return byCollator < 0 ? -1 : 1;
    }
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

std::vector<std::size_t> collatedOrder(const std::vector<std::string_view>& texts) {
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    QCollator& collator = threadCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    for (std::string_view text : texts) {
        keys.push_back(collator.sortKey(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byKey = keys[a].compare(keys[b]);
        return byKey != 0 ? byKey < 0 : texts[a] < texts[b];
    });
    return order;
}

std::string validUtf8(const std::string& text) { return QString::fromStdString(text).toStdString(); }

}  // namespace kelvane::storetext
