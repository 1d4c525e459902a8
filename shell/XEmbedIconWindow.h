// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct xcb_connection_t;

namespace kelvane {

// The tray icon as an X window of its own, docked in an XEmbed tray (the owner of
// _NET_SYSTEM_TRAY_S<screen>). Its picture is a server-side pixmap set as the window's
// background: the X server repaints exposures by itself, and a new picture costs one image
// upload and a clear, with no widget, backing store or paint event on the client.
class XEmbedIconWindow final : public QAbstractNativeEventFilter {
public:
    struct Handlers {
        // The tray gave the window a new size: draw the picture for it.
        std::function<void(QSize size)> resized;
        // A button went down on the icon, at `rootPos` on the screen.
        std::function<void(int button, QPoint rootPos)> pressed;
        // The pointer came onto the icon (true) or left it.
        std::function<void(bool inside)> hovered;
    };

    // Null without an X11 connection (another platform, or offscreen).
    static std::unique_ptr<XEmbedIconWindow> create(Handlers handlers);
    ~XEmbedIconWindow() override;
    XEmbedIconWindow(const XEmbedIconWindow&) = delete;
    XEmbedIconWindow& operator=(const XEmbedIconWindow&) = delete;

    // Whether a tray owns the selection now (asks the server).
    bool trayPresent() const;
    // Makes a new window in the visual the present tray asks for and asks the tray to take it
    // in; the window made for an earlier tray goes. False when no tray owns the selection.
    bool dock();
    // Drops the window (its tray went: the server would put it on the root window).
    void undock();
    bool isDocked() const { return window_ != 0; }

    // The size the tray gave the window (22 x 22 until it says).
    QSize size() const { return size_; }
    // The picture, `size()` large (premultiplied ARGB); kept for the next window and size.
    void setPicture(const QImage& picture);
    // Where the window is on the screen; empty when it is not shown.
    QRect rootGeometry() const;
    // The name a tray or an assistive tool reads for the icon.
    void setName(const QString& name);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    XEmbedIconWindow(xcb_connection_t* connection, Handlers handlers);
    void applyPicture();
    void grabBackground();
    void putImage(const QImage& image);
    void freePixmap();

    Handlers handlers_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t rootVisual_ = 0;
    std::uint8_t rootDepth_ = 0;
    bool lsbFirst_ = true;
    std::uint32_t maxRequestBytes_ = 0;
    struct Atoms;
    std::unique_ptr<Atoms> atoms_;

    std::uint32_t window_ = 0;
    std::uint32_t colormap_ = 0;
    std::uint32_t pixmap_ = 0;
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 0;
    bool argb_ = false;
    bool mapped_ = false;
    // Without an alpha channel the tray's own background (what ParentRelative shows) is read
    // back once per size and the picture drawn over it.
    QImage background_;
    bool backgroundWanted_ = false;
    QSize size_{22, 22};
    QImage picture_;
    QImage composed_;
    QString name_;
};

}  // namespace kelvane
