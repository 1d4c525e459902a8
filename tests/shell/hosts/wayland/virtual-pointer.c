// SPDX-License-Identifier: GPL-3.0-or-later
/* A pointer for a headless wlroots seat, which has none of its own.
 *   virtual-pointer WIDTH HEIGHT [move X Y | press B | release B | click B | wait MS]...
 * B is 1 (left), 2 (middle) or 3 (right); X and Y are layout coordinates within WIDTH x HEIGHT.
 * Without commands it reads them from standard input, one a line, and answers each with "ok":
 * the pointer then stays plugged in, as a real one does, between them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, NULL);
}

static int run(struct wl_display* display, struct zwlr_virtual_pointer_v1* pointer, uint32_t width, uint32_t height,
               int count, char** words);

static uint32_t linux_button(const char* b) {
    switch (atoi(b)) {
        case 2: return 0x112;  /* BTN_MIDDLE */
        case 3: return 0x111;  /* BTN_RIGHT */
        default: return 0x110; /* BTN_LEFT */
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT [move X Y | press B | release B | click B | wait MS]...\n", argv[0]);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual-pointer: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "virtual-pointer: the compositor offers no zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    const uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
    wl_display_roundtrip(display);
    if (argc == 3) {
        char line[256];
        while (fgets(line, sizeof line, stdin)) {
            char* words[32];
            int count = 0;
            for (char* word = strtok(line, " \t\n"); word && count < 32; word = strtok(NULL, " \t\n"))
                words[count++] = word;
            if (run(display, pointer, width, height, count, words) != 0) return 2;
            printf("ok\n");
            fflush(stdout);
        }
        return 0;
    }
    return run(display, pointer, width, height, argc - 3, argv + 3) == 0 ? 0 : 2;
}

/* Carries out the commands in argv[0..argc-1]. */
static int run(struct wl_display* display, struct zwlr_virtual_pointer_v1* pointer, uint32_t width, uint32_t height,
               int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "move") == 0 && i + 2 < argc) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)atoi(argv[i + 1]),
                                                    (uint32_t)atoi(argv[i + 2]), width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
            i += 2;
        } else if ((strcmp(argv[i], "press") == 0 || strcmp(argv[i], "release") == 0 ||
                    strcmp(argv[i], "click") == 0) &&
                   i + 1 < argc) {
            const uint32_t button = linux_button(argv[i + 1]);
            if (strcmp(argv[i], "release") != 0) {
                zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
            if (strcmp(argv[i], "click") == 0) {
                wl_display_roundtrip(display);
                pause_ms(40);
            }
            if (strcmp(argv[i], "press") != 0) {
                zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
            i += 1;
        } else if (strcmp(argv[i], "wait") == 0 && i + 1 < argc) {
            wl_display_roundtrip(display);
            pause_ms(atol(argv[i + 1]));
            i += 1;
        } else {
            fprintf(stderr, "virtual-pointer: cannot read '%s'\n", argv[i]);
            return 2;
        }
        wl_display_roundtrip(display);
    }
    return 0;
}
