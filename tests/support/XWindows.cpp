// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XWindows.h"

#include <cstdlib>
#include <cstring>

namespace kelvane::support {

bool XWindows::connect(const QString& display) {
    disconnect();
    x_ = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(x_)) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    return true;
}

void XWindows::disconnect() {
    if (x_) xcb_disconnect(x_);
    x_ = nullptr;
    root_ = XCB_WINDOW_NONE;
}

QSize XWindows::screenSize() const {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    return {screen->width_in_pixels, screen->height_in_pixels};
}

xcb_atom_t XWindows::atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

std::optional<uint32_t> XWindows::pidOf(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        x_, xcb_get_property(x_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<uint32_t> pid;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

bool XWindows::selectionOwned(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, atom(selection)), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool XWindows::isViewable(xcb_window_t window) {
    auto* attributes = xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

bool XWindows::isOverrideRedirect(xcb_window_t window) {
    auto* attributes = xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr);
    const bool result = attributes && attributes->override_redirect;
    std::free(attributes);
    return result;
}

std::vector<xcb_window_t> XWindows::children(xcb_window_t window) {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, window), nullptr);
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    out.assign(kids, kids + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
}

QRect XWindows::geometry(xcb_window_t window) {
    QRect r;
    auto* g = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, window), nullptr);
    auto* t = xcb_translate_coordinates_reply(x_, xcb_translate_coordinates(x_, window, root_, 0, 0), nullptr);
    if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
}

std::vector<xcb_window_t> XWindows::mappedWindowsOf(uint32_t pid) {
    std::vector<xcb_window_t> found;
    if (!connected()) return found;
    std::vector<xcb_window_t> pending{root_};
    while (!pending.empty()) {
        const xcb_window_t window = pending.back();
        pending.pop_back();
        for (xcb_window_t child : children(window)) {
            if (!isViewable(child)) continue;
            if (pidOf(child) == pid) found.push_back(child);
            else pending.push_back(child);
        }
    }
    return found;
}

QImage XWindows::capture(QRect area) {
    const QRect screen(QPoint(0, 0), screenSize());
    if (area.isNull()) area = screen;
    area &= screen;
    if (area.isEmpty()) return {};
    auto* reply =
        xcb_get_image_reply(x_,
                            xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area.x()),
                                          static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                                          static_cast<uint16_t>(area.height()), ~0u),
                            nullptr);
    if (!reply) return {};
    // 24-bit depth, 32 bits a pixel: B, G, R, pad.
    QImage image(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    QImage copy = image.copy();
    std::free(reply);
    return copy;
}

}  // namespace kelvane::support
