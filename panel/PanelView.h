#pragma once

#include <QString>
#include <QUrl>

class QQuickWidget;

namespace kelvane {

class KelvaneStore;

// What the panel asks of the shell around it.
class PanelActions {
public:
    virtual ~PanelActions() = default;
    virtual bool loginItemEnabled() = 0;
    virtual void setLoginItemEnabled(bool enabled) = 0;
    virtual void copyToClipboard(const QString& text) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    virtual void quit() = 0;
};

// Loads the panel (MenuBarContentView) into `widget`, bound to `store` and `actions`.
void loadPanel(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions);

}  // namespace kelvane
