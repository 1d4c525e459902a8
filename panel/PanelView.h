// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

class QQuickItem;
class QQuickView;
class QQuickWindow;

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

// Loads the panel (MenuBarContentView) into `view`, bound to `store` and `actions`, made at
// the view's size where it has been given one.
// The donation button and the About contact come from the build settings
// KELVANE_DONATION_URL and KELVANE_CONTACT_EMAIL; while one is empty, its button is left out.
//
// Linking the panel makes the software scene graph the default for every Qt Quick window of
// the process (set when the QApplication is constructed; QT_QUICK_BACKEND overrides it).
// The panel follows the window's show and hide events: each show reads the login item again.
void loadPanel(QQuickView* view, KelvaneStore* store, PanelActions* actions);

// The same with explicit addresses (tests, previews); returns the model the QML binds to,
// owned by `view`.
PanelModel* loadPanel(QQuickView* view, KelvaneStore* store, PanelActions* actions, const QString& donationUrl,
                      const QString& contactEmail);

// The popover's content: a new, unshown Qt Quick window of `size` with the panel loaded, its
// root item sized to the window and holding the focus. Clear, with an alpha channel, so that
// the panel's rounded corners show what is beneath. Null, with the reason on stderr, when the
// panel cannot be made.
QQuickWindow* makePanelWindow(QSize size, KelvaneStore* store, PanelActions* actions);

// The window's dynamic property (a double) by which the popover tells the panel the tallest it
// can be where it opens.
inline constexpr char panelHeightLimitProperty[] = "kelvaneHeightLimit";

// The window's dynamic property (a bool) that says the window manager frames it.
inline constexpr char panelFramedProperty[] = "kelvaneFramed";

// The panel's root item in a window made by makePanelWindow (null in any other).
QQuickItem* panelRoot(QQuickWindow* window);

// Where the panel's root QML lives in the resources.
const QUrl& panelSourceUrl();

}  // namespace kelvane
