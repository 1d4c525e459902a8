// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/TrayAnchor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>

namespace kelvane {

namespace {

// One panel's strip: the part of the screen beside the usable area on one edge.
struct Strip {
    QRect rect;
    bool horizontal;  // a bar along the top or bottom edge
    int thickness;
};

std::array<Strip, 4> stripsOf(const DesktopArea& a) {
    const QRect& s = a.screen;
    const QRect& u = a.usable;
    const int top = u.top() - s.top();
    const int bottom = s.bottom() - u.bottom();
    const int left = u.left() - s.left();
    const int right = s.right() - u.right();
    return {{
        {QRect(QPoint(s.left(), s.top()), QPoint(s.right(), u.top() - 1)), true, top},
        {QRect(QPoint(s.left(), u.bottom() + 1), QPoint(s.right(), s.bottom())), true, bottom},
        {QRect(QPoint(s.left(), s.top()), QPoint(u.left() - 1, s.bottom())), false, left},
        {QRect(QPoint(u.right() + 1, s.top()), QPoint(s.right(), s.bottom())), false, right},
    }};
}

qint64 distance(const Strip& strip, QPoint p) {
    const QRect& r = strip.rect;
    const qint64 dx = std::max<qint64>({qint64(r.left()) - p.x(), 0, qint64(p.x()) - r.right()});
    const qint64 dy = std::max<qint64>({qint64(r.top()) - p.y(), 0, qint64(p.y()) - r.bottom()});
    return dx + dy;
}

// The row or column of the strip that touches the usable area.
QPoint onInnerEdge(const Strip& strip, const DesktopArea& a, QPoint along) {
    const QRect& s = a.screen;
    const QRect& u = a.usable;
    const int x = std::clamp(along.x(), s.left(), s.right());
    const int y = std::clamp(along.y(), s.top(), s.bottom());
    if (strip.horizontal) return {x, strip.rect.top() == s.top() ? u.top() - 1 : u.bottom() + 1};
    return {strip.rect.left() == s.left() ? u.left() - 1 : u.right() + 1, y};
}

QRect at(QPoint p) { return {p, p}; }

}  // namespace

QRect trayAnchor(std::optional<QPoint> point, const DesktopArea& area, TrayPlace place) {
    const auto strips = stripsOf(area);
    const Strip* thickest = nullptr;
    for (const Strip& strip : strips)
        if (strip.thickness > 0 && (!thickest || strip.thickness > thickest->thickness)) thickest = &strip;

    if (point) {
        if (!thickest) return at(*point);  // no panel reserves room: nothing better to go by
        const Strip* nearest = nullptr;
        for (const Strip& strip : strips) {
            if (strip.thickness <= 0) continue;
            if (strip.rect.contains(*point)) return at(*point);
            if (!nearest || distance(strip, *point) < distance(*nearest, *point)) nearest = &strip;
        }
        return at(onInnerEdge(*nearest, area, *point));
    }

    const QRect& u = area.usable;
    const QRect& s = area.screen;
    if (!thickest) return at(QPoint(place == TrayPlace::start ? s.left() : s.right(), s.top()));
    QPoint along;
    if (thickest->horizontal) {
        const int x = place == TrayPlace::start ? u.left() : place == TrayPlace::middle ? u.center().x() : u.right();
        along = {x, 0};
    } else {
        const int y = place == TrayPlace::start ? u.top() : place == TrayPlace::middle ? u.center().y() : u.bottom();
        along = {0, y};
    }
    return at(onInnerEdge(*thickest, area, along));
}

namespace {

// JSON with comments, as waybar reads it: drops // and /* */ outside strings.
QByteArray withoutComments(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) ++i;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool lists(const QJsonObject& bar, const char* group) {
    for (const QJsonValue& module : bar.value(QLatin1String(group)).toArray())
        if (module.toString() == QLatin1String("tray") || module.toString().startsWith(QLatin1String("tray#")))
            return true;
    return false;
}

}  // namespace

TrayPlace waybarTrayPlace(const QByteArray& configuration) {
    const QJsonDocument document = QJsonDocument::fromJson(withoutComments(configuration));
    QJsonArray bars;
    if (document.isArray()) bars = document.array();
    else if (document.isObject()) bars.append(document.object());
    for (const QJsonValue& value : bars) {
        const QJsonObject bar = value.toObject();
        if (lists(bar, "modules-left")) return TrayPlace::start;
        if (lists(bar, "modules-center")) return TrayPlace::middle;
        if (lists(bar, "modules-right")) return TrayPlace::end;
    }
    return TrayPlace::end;
}

}  // namespace kelvane
