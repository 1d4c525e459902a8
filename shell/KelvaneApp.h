#pragma once

#include <memory>

#include "store/Preferences.h"

namespace kelvane {

class AlertNotifier;
class AppDelegate;
class NoTrayFallback;
class QtApplicationFramework;
class ShellPanelActions;

// The application: exactly one delegate for the life of the process. Needs a
// QApplication and the bridge's sources in place.
class KelvaneApp {
public:
    explicit KelvaneApp(std::unique_ptr<Preferences> preferences);
    ~KelvaneApp();
    KelvaneApp(const KelvaneApp&) = delete;
    KelvaneApp& operator=(const KelvaneApp&) = delete;

    // Runs the main loop until the application quits; returns its exit code.
    int run();

    AppDelegate& appDelegate() const { return *appDelegate_; }

private:
    std::unique_ptr<QtApplicationFramework> framework_;
    std::unique_ptr<ShellPanelActions> actions_;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<NoTrayFallback> noTray_;
    std::unique_ptr<AlertNotifier> notifier_;
};

}  // namespace kelvane
