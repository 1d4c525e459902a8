// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

#include <functional>
#include <memory>

#include "shell/ApplicationFramework.h"
#include "shell/desktop/StartupToken.h"

class QWindow;

namespace kelvane {

// The framework layer over Qt Widgets and the desktop's tray.
class QtApplicationFramework final : public ApplicationFramework {
public:
    using ContentLoader = std::function<QWindow*(QSize)>;
    // `loadContent` makes the popover's content, the panel's window, at the given size.
    explicit QtApplicationFramework(ContentLoader loadContent);
    ~QtApplicationFramework() override;

    void keepRunningWithoutWindows() override;
    void terminate() override;
    std::unique_ptr<StatusItem> newStatusItem() override;
    void removeStatusItem(std::unique_ptr<StatusItem> item) override;
    std::optional<QImage> namedImage(const QString& name) override;
    QImage symbolImage(const QString& name, const QString& accessibilityDescription) override;
    std::unique_ptr<RepeatingTimer> scheduledTimer(double intervalSeconds, double toleranceSeconds,
                                                   std::function<void()> tick) override;
    void runOnMainThread(std::function<void()> task) override;
    std::unique_ptr<Popover> newPopover() override;
    std::optional<QRect> visibleScreenFrame(std::optional<QRect> near) override;
    QPoint cursorPosition() override;
    void copyToClipboard(const QString& text) override;
    void beep() override;
    void openUrl(const QUrl& url) override;

    class LaterTasks;

private:
    ContentLoader loadContent_;
    // The host's activation tokens, from the status item to the popover.
    std::shared_ptr<ActivationTokens> tokens_ = std::make_shared<ActivationTokens>();
    std::unique_ptr<LaterTasks> later_;  // made on the main thread's first task
};

// A symbol of the symbols font (a thermometer drawn by hand when the font or
// the name is missing); black on transparent, `points` square at four pixels a point.
QImage symbolImageNamed(const QString& name, double points);

}  // namespace kelvane
