// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane::support {

// What an X server shows, asked over a connection of the test's own.
class XWindows {
public:
    XWindows() = default;
    ~XWindows() { disconnect(); }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool connect(const QString& display);
    void disconnect();
    bool connected() const { return x_ && !xcb_connection_has_error(x_); }

    xcb_connection_t* connection() const { return x_; }
    xcb_window_t root() const { return root_; }
    QSize screenSize() const;

    xcb_atom_t atom(const char* name);
    std::optional<uint32_t> pidOf(xcb_window_t window);
    bool selectionOwned(const char* selection);
    bool isViewable(xcb_window_t window);
    bool isOverrideRedirect(xcb_window_t window);
    std::vector<xcb_window_t> children(xcb_window_t window);
    // In root coordinates.
    QRect geometry(xcb_window_t window);
    // Mapped windows of `pid` anywhere in the tree (window managers put them in frames);
    // not what lies inside one of them.
    std::vector<xcb_window_t> mappedWindowsOf(uint32_t pid);
    // The screen's pixels within `area` (the whole screen when it is null).
    QImage capture(QRect area = {});

private:
    xcb_connection_t* x_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace kelvane::support
