// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "bridge/ReadingSource.h"
#include "shell/PanelContent.h"
#include "store/Preferences.h"

namespace kelvane {

class AlertNotifier;
class AppDelegate;
class NoTrayFallback;
class QtApplicationFramework;
class ShellPanelActions;

// The application: exactly one delegate for the life of the process. Needs a
// QApplication and the SMC bridge's service in place; the store reads `sources` beside it. `panelView` makes the panel
// at its first opening: from kelvane-panel.so, or (a program that links the panel) its own.
class KelvaneApp {
public:
    explicit KelvaneApp(std::unique_ptr<Preferences> preferences, PanelViewMaker panelView = loadPanelContent,
                        ReadingSources sources = {});
    ~KelvaneApp();
    KelvaneApp(const KelvaneApp&) = delete;
    KelvaneApp& operator=(const KelvaneApp&) = delete;

    // Runs the main loop until the application quits; returns its exit code.
    int run();

    AppDelegate& appDelegate() const { return *appDelegate_; }
    // Opens the panel unless it is open (a second start asked for it); once launching has finished.
    void showPanel();

private:
    std::unique_ptr<QtApplicationFramework> framework_;
    std::unique_ptr<ShellPanelActions> actions_;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<NoTrayFallback> noTray_;
    std::unique_ptr<AlertNotifier> notifier_;
};

}  // namespace kelvane
