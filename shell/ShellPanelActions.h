// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "panel/PanelView.h"

namespace kelvane {

class ApplicationFramework;

// What the panel asks of the shell, over the framework layer and the login item.
class ShellPanelActions final : public PanelActions {
public:
    explicit ShellPanelActions(ApplicationFramework& framework) : framework_(framework) {}

    bool loginItemEnabled() override;
    void setLoginItemEnabled(bool enabled) override;
    void copyToClipboard(const QString& text) override;
    void openUrl(const QUrl& url) override;
    void quit() override;

private:
    ApplicationFramework& framework_;
};

}  // namespace kelvane
