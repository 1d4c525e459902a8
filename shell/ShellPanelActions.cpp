// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellPanelActions.h"

#include "shell/ApplicationFramework.h"
#include "shell/LoginItemManager.h"

namespace kelvane {

bool ShellPanelActions::loginItemEnabled() { return LoginItemManager::isEnabled(); }

void ShellPanelActions::setLoginItemEnabled(bool enabled) { LoginItemManager::setEnabled(enabled, framework_); }

void ShellPanelActions::copyToClipboard(const QString& text) { framework_.copyToClipboard(text); }

void ShellPanelActions::openUrl(const QUrl& url) {
    if (url.isValid() && !url.isEmpty()) framework_.openUrl(url);
}

void ShellPanelActions::quit() { framework_.terminate(); }

}  // namespace kelvane
