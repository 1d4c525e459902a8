// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/XEmbedIconWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvane {

namespace {

constexpr std::uint32_t kSystemTrayRequestDock = 0;
constexpr std::uint32_t kXEmbedEmbeddedNotify = 0;
constexpr std::uint32_t kXEmbedMapped = 1;
constexpr int kInitialSide = 22;  // what trays give an icon that has not said otherwise

template <typename Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// The screen Qt's connection opened, as the tray's selection names it.
int screenNumber() {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (::xcb_parse_display(nullptr, &host, &display, &screen)) std::free(host);
    else screen = 0;
    return screen;
}

}  // namespace

struct XEmbedIconWindow::Atoms {
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t opcode = XCB_ATOM_NONE;
    xcb_atom_t visual = XCB_ATOM_NONE;
    xcb_atom_t xembed = XCB_ATOM_NONE;
    xcb_atom_t xembedInfo = XCB_ATOM_NONE;
    xcb_atom_t pid = XCB_ATOM_NONE;
    xcb_atom_t netName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
};

std::unique_ptr<XEmbedIconWindow> XEmbedIconWindow::create(Handlers handlers) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || ::xcb_connection_has_error(x11->connection())) return nullptr;
    std::unique_ptr<XEmbedIconWindow> window(new XEmbedIconWindow(x11->connection(), std::move(handlers)));
    if (!window->root_) return nullptr;
    return window;
}

XEmbedIconWindow::XEmbedIconWindow(xcb_connection_t* connection, Handlers handlers)
    : handlers_(std::move(handlers)), connection_(connection), atoms_(std::make_unique<Atoms>()) {
    const xcb_setup_t* setup = ::xcb_get_setup(connection_);
    const int number = screenNumber();
    xcb_screen_iterator_t screens = ::xcb_setup_roots_iterator(setup);
    for (int i = 0; screens.rem > 0 && i < number; ++i) ::xcb_screen_next(&screens);
    if (screens.rem <= 0) return;
    lsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    maxRequestBytes_ = ::xcb_get_maximum_request_length(connection_) * 4;

    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(number);
    const std::array<std::string, 8> names{selection,
                                           "_NET_SYSTEM_TRAY_OPCODE",
                                           "_NET_SYSTEM_TRAY_VISUAL",
                                           "_XEMBED",
                                           "_XEMBED_INFO",
                                           "_NET_WM_PID",
                                           "_NET_WM_NAME",
                                           "UTF8_STRING"};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = ::xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(names[i].size()), names[i].c_str());
    std::array<xcb_atom_t*, names.size()> into{&atoms_->selection,  &atoms_->opcode, &atoms_->visual,  &atoms_->xembed,
                                               &atoms_->xembedInfo, &atoms_->pid,    &atoms_->netName, &atoms_->utf8};
    bool all = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Freed<xcb_intern_atom_reply_t> reply{::xcb_intern_atom_reply(connection_, cookies[i], nullptr)};
        if (reply) *into[i] = reply->atom;
        else all = false;
    }
    if (!all) return;
    root_ = screens.data->root;
    rootVisual_ = screens.data->root_visual;
    rootDepth_ = screens.data->root_depth;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEmbedIconWindow::~XEmbedIconWindow() {
    if (!root_) return;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    undock();
}

bool XEmbedIconWindow::trayPresent() const {
    Freed<xcb_get_selection_owner_reply_t> owner{::xcb_get_selection_owner_reply(
        connection_, ::xcb_get_selection_owner(connection_, atoms_->selection), nullptr)};
    return owner && owner->owner != XCB_NONE;
}

bool XEmbedIconWindow::dock() {
    undock();
    xcb_window_t tray = XCB_NONE;
    {
        Freed<xcb_get_selection_owner_reply_t> owner{::xcb_get_selection_owner_reply(
            connection_, ::xcb_get_selection_owner(connection_, atoms_->selection), nullptr)};
        if (owner) tray = owner->owner;
    }
    if (tray == XCB_NONE) return false;

    // The visual the tray asks its icons to use: with an alpha channel, the tray composes the icon
    // itself; without one (or none asked), the icon shows the tray's background under it.
    xcb_visualid_t visual = rootVisual_;
    std::uint8_t depth = rootDepth_;
    {
        Freed<xcb_get_property_reply_t> reply{::xcb_get_property_reply(
            connection_, ::xcb_get_property(connection_, 0, tray, atoms_->visual, XCB_ATOM_VISUALID, 0, 1), nullptr)};
        if (reply && reply->format == 32 && ::xcb_get_property_value_length(reply.reply) == 4) {
            const xcb_visualid_t asked = *static_cast<const xcb_visualid_t*>(::xcb_get_property_value(reply.reply));
            xcb_screen_iterator_t screens = ::xcb_setup_roots_iterator(::xcb_get_setup(connection_));
            for (; screens.rem > 0; ::xcb_screen_next(&screens)) {
                if (screens.data->root != root_) continue;
                for (auto depths = ::xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0;
                     ::xcb_depth_next(&depths)) {
                    for (auto visuals = ::xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                         ::xcb_visualtype_next(&visuals)) {
                        if (visuals.data->visual_id != asked || visuals.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
                            continue;
                        // Only the usual layouts, which images are put in as they are.
                        const bool usual = visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                                           visuals.data->blue_mask == 0xff;
                        if (usual && (depths.data->depth == 32 || depths.data->depth == rootDepth_)) {
                            visual = asked;
                            depth = depths.data->depth;
                        }
                    }
                }
            }
        }
    }
    argb_ = depth == 32;
    depth_ = depth;
    size_ = QSize(kInitialSide, kInitialSide);
    mapped_ = false;
    background_ = QImage();
    backgroundWanted_ = !argb_;

    window_ = ::xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_EXPOSURE |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Override-redirect: should the tray go, the server puts the window back on the root, where
    // no window manager is to frame it before it goes.
    if (argb_) {
        colormap_ = ::xcb_generate_id(connection_);
        ::xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap_, root_, visual);
        const std::uint32_t values[] = {0, 0, 1, events, colormap_};
        ::xcb_create_window(
            connection_, depth, window_, root_, 0, 0, kInitialSide, kInitialSide, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            visual,
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
            values);
    } else {
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, events};
        ::xcb_create_window(connection_, depth, window_, root_, 0, 0, kInitialSide, kInitialSide, 0,
                            XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                            XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }

    const std::uint32_t xembedInfo[] = {0, kXEmbedMapped};
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_->xembedInfo, atoms_->xembedInfo, 32, 2,
                          xembedInfo);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_->pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    static constexpr char kClass[] = "kelvane\0Kelvane";
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          sizeof kClass, kClass);
    // The size an icon asks for, as trays that size their slots by it read it.
    std::array<std::uint32_t, 18> hints{};
    hints[0] = 16;  // PMinSize
    hints[5] = kInitialSide;
    hints[6] = kInitialSide;
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                          32, static_cast<std::uint32_t>(hints.size()), hints.data());
    setName(name_.isEmpty() ? QStringLiteral("Kelvane") : name_);

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = tray;
    request.type = atoms_->opcode;
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = kSystemTrayRequestDock;
    request.data.data32[2] = window_;
    ::xcb_send_event(connection_, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    ::xcb_flush(connection_);
    return true;
}

void XEmbedIconWindow::undock() {
    if (!window_) return;
    freePixmap();
    ::xcb_destroy_window(connection_, window_);
    window_ = 0;
    if (colormap_) ::xcb_free_colormap(connection_, colormap_);
    colormap_ = 0;
    mapped_ = false;
    ::xcb_flush(connection_);
}

void XEmbedIconWindow::freePixmap() {
    if (gc_) ::xcb_free_gc(connection_, gc_);
    if (pixmap_) ::xcb_free_pixmap(connection_, pixmap_);
    gc_ = 0;
    pixmap_ = 0;
}

void XEmbedIconWindow::setPicture(const QImage& picture) {
    picture_ = picture;
    applyPicture();
}

void XEmbedIconWindow::setName(const QString& name) {
    name_ = name;
    if (!window_) return;
    const QByteArray utf8 = name.toUtf8();
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_->netName, atoms_->utf8, 8,
                          static_cast<std::uint32_t>(utf8.size()), utf8.constData());
    const QByteArray latin1 = name.toLatin1();
    ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(latin1.size()), latin1.constData());
}

QRect XEmbedIconWindow::rootGeometry() const {
    if (!window_ || !mapped_) return {};
    const auto geometryCookie = ::xcb_get_geometry(connection_, window_);
    const auto translateCookie = ::xcb_translate_coordinates(connection_, window_, root_, 0, 0);
    Freed<xcb_get_geometry_reply_t> geometry{::xcb_get_geometry_reply(connection_, geometryCookie, nullptr)};
    Freed<xcb_translate_coordinates_reply_t> translated{
        ::xcb_translate_coordinates_reply(connection_, translateCookie, nullptr)};
    if (!geometry || !translated) return {};
    return {translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

void XEmbedIconWindow::grabBackground() {
    Freed<xcb_get_image_reply_t> image{::xcb_get_image_reply(
        connection_,
        ::xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0,
                        static_cast<std::uint16_t>(size_.width()), static_cast<std::uint16_t>(size_.height()), ~0u),
        nullptr)};
    if (!image) return;  // not viewable yet: the next exposure asks again
    backgroundWanted_ = false;
    const auto length = static_cast<qsizetype>(::xcb_get_image_data_length(image.reply));
    QImage background(size_, QImage::Format_RGB32);
    if (length != background.sizeInBytes()) {
        background.fill(Qt::black);  // a pixel layout of another kind: a plain ground
    } else {
        std::memcpy(background.bits(), ::xcb_get_image_data(image.reply), static_cast<std::size_t>(length));
        if (!lsbFirst_) background = background.rgbSwapped().convertToFormat(QImage::Format_RGB32);
    }
    background_ = std::move(background);
}

void XEmbedIconWindow::putImage(const QImage& image) {
    const int rowBytes = static_cast<int>(image.bytesPerLine());
    const int rowsAtOnce =
        std::max(1, static_cast<int>((maxRequestBytes_ - 64) / static_cast<std::uint32_t>(rowBytes)));
    QImage swapped;
    const QImage* source = &image;
    if (!lsbFirst_) {  // the server reads 32-bit pixels most significant byte first
        swapped = image.copy();
        auto* words = reinterpret_cast<std::uint32_t*>(swapped.bits());
        for (qsizetype i = 0; i < swapped.sizeInBytes() / 4; ++i) words[i] = __builtin_bswap32(words[i]);
        source = &swapped;
    }
    for (int y = 0; y < image.height(); y += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, image.height() - y);
        ::xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc_, static_cast<std::uint16_t>(image.width()),
                        static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth_,
                        static_cast<std::uint32_t>(rows * rowBytes), source->constScanLine(y));
    }
}

void XEmbedIconWindow::applyPicture() {
    if (!window_ || picture_.isNull() || backgroundWanted_) return;
    // Composed in one kept image, whose paint engine serves every picture of this size.
    const QImage::Format format = argb_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (composed_.size() != size_ || composed_.format() != format) composed_ = QImage(size_, format);
    if (argb_) composed_.fill(Qt::transparent);
    else if (background_.size() == size_)
        std::memcpy(composed_.bits(), background_.constBits(), static_cast<std::size_t>(composed_.sizeInBytes()));
    else composed_.fill(Qt::black);
    {
        QPainter painter(&composed_);
        painter.drawImage(QPoint((size_.width() - picture_.width()) / 2, (size_.height() - picture_.height()) / 2),
                          picture_);
    }
    const QImage& shown = composed_;
    const bool fresh = !pixmap_;
    if (fresh) {
        pixmap_ = ::xcb_generate_id(connection_);
        ::xcb_create_pixmap(connection_, depth_, pixmap_, window_, static_cast<std::uint16_t>(size_.width()),
                            static_cast<std::uint16_t>(size_.height()));
        gc_ = ::xcb_generate_id(connection_);
        ::xcb_create_gc(connection_, gc_, pixmap_, 0, nullptr);
    }
    putImage(shown);
    if (fresh) ::xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &pixmap_);
    // The server paints the window from its background, now and at every exposure.
    ::xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    ::xcb_flush(connection_);
}

bool XEmbedIconWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!window_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
            if (configure->window != window_) return false;
            const QSize size(configure->width, configure->height);
            if (size == size_ || size.isEmpty()) return false;
            size_ = size;
            freePixmap();
            if (!argb_) {
                // The tray's background at the new size: shown again, and read back once exposed.
                backgroundWanted_ = true;
                const std::uint32_t parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
                ::xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &parentRelative);
                ::xcb_clear_area(connection_, 1, window_, 0, 0, 0, 0);
                ::xcb_flush(connection_);
            }
            if (handlers_.resized) handlers_.resized(size_);
            return false;
        }
        case XCB_EXPOSE: {
            const auto* expose = static_cast<const xcb_expose_event_t*>(message);
            if (expose->window != window_ || expose->count != 0 || !backgroundWanted_) return false;
            grabBackground();
            applyPicture();
            return false;
        }
        case XCB_MAP_NOTIFY:
            if (static_cast<const xcb_map_notify_event_t*>(message)->window == window_) mapped_ = true;
            return false;
        case XCB_UNMAP_NOTIFY:
            if (static_cast<const xcb_unmap_notify_event_t*>(message)->window == window_) mapped_ = false;
            return false;
        case XCB_DESTROY_NOTIFY:
            if (static_cast<const xcb_destroy_notify_event_t*>(message)->window == window_) {
                // Gone by another's hand: nothing of it to free but what is ours.
                window_ = 0;
                mapped_ = false;
                freePixmap();
            }
            return false;
        case XCB_CLIENT_MESSAGE: {
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            if (client->window != window_ || client->type != atoms_->xembed) return false;
            // Taken in: the icon shows itself, as XEmbed clients do.
            if (client->data.data32[1] == kXEmbedEmbeddedNotify) {
                ::xcb_map_window(connection_, window_);
                ::xcb_flush(connection_);
            }
            return true;
        }
        case XCB_BUTTON_PRESS: {
            const auto* press = static_cast<const xcb_button_press_event_t*>(message);
            if (press->event != window_) return false;
            // The press's own hold on the pointer goes at once: the panel or menu it opens takes the
            // pointer next, and a second press soon after (a double click) must reach that.
            ::xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
            ::xcb_flush(connection_);
            if (handlers_.pressed) handlers_.pressed(press->detail, QPoint(press->root_x, press->root_y));
            return false;  // Qt keeps its count of the buttons held
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            const auto* crossing = static_cast<const xcb_enter_notify_event_t*>(message);
            if (crossing->event != window_) return false;
            if (handlers_.hovered) handlers_.hovered((event->response_type & 0x7f) == XCB_ENTER_NOTIFY);
            return false;
        }
        default: return false;
    }
}

}  // namespace kelvane
