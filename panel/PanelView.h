#pragma once

#include <QString>
#include <QUrl>

class QQuickWidget;
class QWidget;

namespace kelvane {

class KelvaneStore;
class PanelModel;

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

// Loads the panel (MenuBarContentView) into `widget`, bound to `store` and `actions`, made at
// the widget's size where it has been given one.
// The donation button and the About contact come from the build settings
// KELVANE_DONATION_URL and KELVANE_CONTACT_EMAIL; while one is empty, its button is left out.
//
// Linking the panel makes the software scene graph the default for every Qt Quick window of
// the process (set when the QApplication is constructed; QT_QUICK_BACKEND overrides it).
// The panel follows the widget's show and hide events: each show reads the login item again.
void loadPanel(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions);

// The same with explicit addresses (tests, previews); returns the model the QML binds to,
// owned by `widget`.
PanelModel* loadPanel(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions,
                      const QString& donationUrl, const QString& contactEmail);

// A new QQuickWidget child of `parent` with the panel loaded (the popover's content), made at
// the parent's size: the popover sizes its window for the opening before it asks.
QWidget* makePanelView(QWidget* parent, KelvaneStore* store, PanelActions* actions);

// Where the panel's root QML lives in the resources.
const QUrl& panelSourceUrl();

}  // namespace kelvane
