// SPDX-License-Identifier: GPL-3.0-or-later
// kelvane-wayland.so: the overlay that tells of clicks outside the panel on a Wayland desktop,
// opened by the tray only there, with libwayland-client.
#include "shell/desktop/WaylandOutsideClicks.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace kelvane {

namespace {

struct State {
    WaylandOutsideClicks* owner = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    QSocketNotifier* notifier = nullptr;

    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_buffer* buffer = nullptr;
    QRect output;
    QRect hole;
    QSize size;
    bool configured = false;
    bool pointerOnSurface = false;

    ~State() {
        destroySurface();
        if (pointer) wl_pointer_destroy(pointer);
        if (seat) wl_seat_destroy(seat);
        if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    void destroySurface() {
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        if (buffer) wl_buffer_destroy(buffer);
        layer = nullptr;
        surface = nullptr;
        buffer = nullptr;
        configured = false;
        pointerOnSurface = false;
    }

    // A fully transparent buffer of the surface's size.
    wl_buffer* transparentBuffer(QSize s) {
        const int stride = s.width() * 4;
        const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(s.height());
        if (bytes == 0) return nullptr;
        const int fd = memfd_create("kelvane-outside", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        wl_buffer* made = nullptr;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {  // zero-filled: transparent
            wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(bytes));
            made = wl_shm_pool_create_buffer(pool, 0, s.width(), s.height(), stride, WL_SHM_FORMAT_ARGB8888);
            wl_shm_pool_destroy(pool);
        }
        ::close(fd);
        return made;
    }

    void applyInputRegion() {
        if (!surface || !configured) return;
        wl_region* region = wl_compositor_create_region(compositor);
        wl_region_add(region, 0, 0, size.width(), size.height());
        const QRect local = hole.translated(-output.topLeft());
        if (!local.isEmpty()) wl_region_subtract(region, local.x(), local.y(), local.width(), local.height());
        wl_surface_set_input_region(surface, region);
        wl_region_destroy(region);
        wl_surface_commit(surface);
    }
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        s->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat)
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        s->layerShell =
            static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onEnter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t, wl_fixed_t) {
    auto* s = static_cast<State*>(data);
    s->pointerOnSurface = surface && surface == s->surface;
}
void onLeave(void* data, wl_pointer*, uint32_t, wl_surface*) { static_cast<State*>(data)->pointerOnSurface = false; }
void onMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void onButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
    auto* s = static_cast<State*>(data);
    if (state != WL_POINTER_BUTTON_STATE_PRESSED || !s->pointerOnSurface || !s->surface) return;
    // Emitted from the main loop, not from inside libwayland's dispatch.
    QTimer::singleShot(0, s->owner, [owner = s->owner] { emit owner->clickedOutside(); });
}
void onAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void onFrame(void*, wl_pointer*) {}
void onAxisSource(void*, wl_pointer*, uint32_t) {}
void onAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void onAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
void onAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}

const wl_pointer_listener pointerListener = {onEnter, onLeave,      onMotion,   onButton,       onAxis,
                                             onFrame, onAxisSource, onAxisStop, onAxisDiscrete, onAxisValue120};

void onCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* s = static_cast<State*>(data);
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !s->pointer) {
        s->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s->pointer, &pointerListener, s);
    } else if (!hasPointer && s->pointer) {
        wl_pointer_destroy(s->pointer);
        s->pointer = nullptr;
    }
}
void onSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener = {onCapabilities, onSeatName};

void onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
    auto* s = static_cast<State*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (s->configured && size == s->size) {
        wl_surface_commit(s->surface);
        return;
    }
    s->size = size;
    if (s->buffer) wl_buffer_destroy(s->buffer);
    s->buffer = s->transparentBuffer(size);
    s->configured = s->buffer != nullptr;
    if (!s->configured) return;
    wl_surface_attach(s->surface, s->buffer, 0, 0);
    wl_surface_damage(s->surface, 0, 0, size.width(), size.height());
    s->applyInputRegion();
}

void onClosed(void* data, zwlr_layer_surface_v1*) { static_cast<State*>(data)->destroySurface(); }

const zwlr_layer_surface_v1_listener layerListener = {onConfigure, onClosed};

class LayerShellOutsideClicks final : public WaylandOutsideClicks {
public:
    LayerShellOutsideClicks(std::unique_ptr<State> state, QObject* parent)
        : WaylandOutsideClicks(parent), state_(std::move(state)) {
        state_->owner = this;
        state_->notifier = new QSocketNotifier(wl_display_get_fd(state_->display), QSocketNotifier::Read, this);
        QObject::connect(state_->notifier, &QSocketNotifier::activated, this, &LayerShellOutsideClicks::dispatch);
    }

    void arm(const QRect& output, const QRect& hole) override {
        State& s = *state_;
        s.output = output;
        s.hole = hole;
        if (s.surface) {
            s.applyInputRegion();
            flush();
            return;
        }
        s.surface = wl_compositor_create_surface(s.compositor);
        s.layer = zwlr_layer_shell_v1_get_layer_surface(s.layerShell, s.surface, nullptr,
                                                        ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "kelvane-outside-clicks");
        zwlr_layer_surface_v1_add_listener(s.layer, &layerListener, &s);
        zwlr_layer_surface_v1_set_anchor(s.layer,
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        zwlr_layer_surface_v1_set_size(s.layer, 0, 0);
        // Over the bars too, not inside the room they keep.
        zwlr_layer_surface_v1_set_exclusive_zone(s.layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(s.layer, 0);
        wl_surface_commit(s.surface);
        flush();
    }

    void setHole(const QRect& hole) override {
        if (hole == state_->hole) return;
        state_->hole = hole;
        state_->applyInputRegion();
        flush();
    }

    void disarm() override {
        state_->destroySurface();
        flush();
    }

    bool isArmed() const override { return state_->surface != nullptr; }

private:
    void dispatch() {
        if (wl_display_dispatch(state_->display) < 0) {
            // The compositor went away: nothing more to tell.
            state_->notifier->setEnabled(false);
            return;
        }
        flush();
    }

    void flush() { wl_display_flush(state_->display); }

    std::unique_ptr<State> state_;
};

}  // namespace

}  // namespace kelvane

// Null when there is no Wayland display, or it offers no layer shell.
KELVANE_MODULE_EXPORT kelvane::WaylandOutsideClicks* kelvane_wayland_outside_clicks(QObject* parent) {
    using namespace kelvane;
    auto state = std::make_unique<State>();
    state->display = wl_display_connect(nullptr);
    if (!state->display) return nullptr;
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &registryListener, state.get());
    wl_display_roundtrip(state->display);
    if (!state->compositor || !state->shm || !state->seat || !state->layerShell) return nullptr;
    wl_seat_add_listener(state->seat, &seatListener, state.get());
    wl_display_roundtrip(state->display);
    return new LayerShellOutsideClicks(std::move(state), parent);
}
