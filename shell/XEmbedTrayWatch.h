// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

struct xcb_connection_t;

namespace kelvane {

// Whether an XEmbed tray is present, told when it changes: the tray owns the selection
// _NET_SYSTEM_TRAY_S<screen>, and XFixes reports every change of its owner (a tray that starts,
// quits or crashes), so nobody has to look now and then.
class XEmbedTrayWatch final : public QAbstractNativeEventFilter {
public:
    // `changed` is called with the new presence, and when another tray takes the selection over,
    // on the thread of Qt's X11 events.
    explicit XEmbedTrayWatch(std::function<void(bool present)> changed);
    ~XEmbedTrayWatch() override;
    XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
    XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

    // False without an X11 connection or without XFixes: then nothing is told.
    bool isWatching() const { return watching_; }
    bool isPresent() const { return present_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void(bool)> changed_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t owner_ = 0;
    std::uint8_t selectionNotify_ = 0;
    bool watching_ = false;
    bool present_ = false;
};

}  // namespace kelvane
