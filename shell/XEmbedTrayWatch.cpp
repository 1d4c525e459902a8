// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/XEmbedTrayWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

namespace kelvane {

namespace {

constexpr std::uint32_t kOwnerChanges = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

}  // namespace

XEmbedTrayWatch::XEmbedTrayWatch(std::function<void(bool present)> changed) : changed_(std::move(changed)) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    connection_ = x11->connection();

    const xcb_query_extension_reply_t* xfixes = ::xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return;
    // Asked once per client before any other XFixes request (Qt has, on this connection; it costs nothing).
    std::free(::xcb_xfixes_query_version_reply(
        connection_, ::xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    selectionNotify_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);

    // The screen Qt's connection opened, as the tray's selection names it.
    int screenNumber = 0;
    char* host = nullptr;
    int display = 0;
    if (::xcb_parse_display(nullptr, &host, &display, &screenNumber)) std::free(host);
    else screenNumber = 0;
    xcb_screen_iterator_t screens = ::xcb_setup_roots_iterator(::xcb_get_setup(connection_));
    for (int i = 0; screens.rem > 0 && i < screenNumber; ++i) ::xcb_screen_next(&screens);
    if (screens.rem <= 0) return;
    root_ = screens.data->root;

    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_intern_atom_reply_t* atom = ::xcb_intern_atom_reply(
        connection_, ::xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return;
    selection_ = atom->atom;
    std::free(atom);

    QCoreApplication::instance()->installNativeEventFilter(this);
    ::xcb_xfixes_select_selection_input(connection_, root_, selection_, kOwnerChanges);
    // Selected first, then asked: a tray that comes in between is told as well.
    xcb_get_selection_owner_reply_t* owner =
        ::xcb_get_selection_owner_reply(connection_, ::xcb_get_selection_owner(connection_, selection_), nullptr);
    owner_ = owner ? owner->owner : XCB_NONE;
    present_ = owner_ != XCB_NONE;
    std::free(owner);
    watching_ = true;
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
    if (!watching_) return;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    ::xcb_xfixes_select_selection_input(connection_, root_, selection_, 0);
    ::xcb_flush(connection_);
}

bool XEmbedTrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != selectionNotify_) return false;
    const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
    if (notify->selection != selection_) return false;
    const bool present = notify->owner != XCB_NONE;
    // A tray that takes the selection from another (a panel restarting with --replace) is a new
    // tray too: its icons dock again.
    const bool newTray = present && notify->owner != owner_;
    owner_ = notify->owner;
    if (present != present_ || newTray) {
        present_ = present;
        if (changed_) changed_(present);
    }
    return false;  // Qt sees it too
}

}  // namespace kelvane
