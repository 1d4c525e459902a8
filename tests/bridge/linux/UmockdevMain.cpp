// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tests inside umockdev's preload, so that /sys is the testbed's.
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef KELVANE_TEST_QT_APPLICATION
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        // The preload library comes before the sanitizer runtime; ASan only
        // needs telling that this is intended.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        if (!asan.empty()) asan += ':';
        asan += "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        std::vector<char*> args;
        args.push_back(const_cast<char*>("umockdev-wrapper"));
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
#ifdef KELVANE_TEST_QT_APPLICATION
    QCoreApplication app(argc, argv);  // an event loop for the store's completions
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
