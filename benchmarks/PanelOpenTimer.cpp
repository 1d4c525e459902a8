// SPDX-License-Identifier: GPL-3.0-or-later
// Times a click on the tray icon until the panel's window is mapped: listens on the root
// window, clicks with xdotool (its start is included, about a millisecond) and waits for
// the map of a window WIDTH pixels wide. Then follows that window's resizes while it grows,
// until none comes for half a second. Prints the milliseconds to the map and to the grow's
// last resize (the map's again when it did not grow), or exits 1 after 5 s.
//   panel-open-timer X Y WIDTH
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <poll.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: panel-open-timer X Y WIDTH\n");
        return 2;
    }
    const int width = std::atoi(argv[3]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = std::chrono::steady_clock::now();
    char* click[] = {const_cast<char*>("xdotool"), const_cast<char*>("mousemove"), argv[1], argv[2],
                     const_cast<char*>("click"),   const_cast<char*>("1"),         nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, click, environ) != 0) {
        std::fprintf(stderr, "cannot run xdotool\n");
        return 2;
    }
    const auto deadline = start + std::chrono::seconds(5);
    const auto since = [&start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    int result = 1;
    xcb_window_t panel = XCB_NONE;
    double mapped = 0;
    double grown = 0;
    auto lastEvent = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (panel != XCB_NONE && std::chrono::steady_clock::now() - lastEvent > std::chrono::milliseconds(500)) break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, 50);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const auto type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && panel == XCB_NONE) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, map->window), nullptr);
                if (g && g->width == width) {
                    panel = map->window;
                    mapped = grown = since();
                    lastEvent = std::chrono::steady_clock::now();
                    result = 0;
                }
                std::free(g);
            } else if (type == XCB_CONFIGURE_NOTIFY && panel != XCB_NONE) {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (configure->window == panel) {
                    grown = since();
                    lastEvent = std::chrono::steady_clock::now();
                }
            }
            std::free(event);
        }
    }
    if (result == 0) std::printf("%.1f %.1f\n", mapped, grown);
    int status = 0;
    waitpid(pid, &status, 0);
    xcb_disconnect(c);
    return result;
}
