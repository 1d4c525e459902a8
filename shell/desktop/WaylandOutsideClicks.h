// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QRect>

#include <memory>

namespace kelvane {

// Tells of clicks outside the panel on a Wayland desktop that the panel, an
// X11 window through XWayland, never sees: on the desktop, a bar or a Wayland
// window. While armed, a transparent overlay (a layer-shell surface) covers
// the output except for a hole where the panel is, and a press on it counts.
// The overlay is made in kelvane-wayland.so, so that a tray on X11 never loads libwayland.
class WaylandOutsideClicks : public QObject {
    Q_OBJECT
public:
    // Null when there is no Wayland display, or it offers no layer shell.
    static std::unique_ptr<WaylandOutsideClicks> connect(QObject* parent = nullptr);
    ~WaylandOutsideClicks() override;

    // `output` is the output in layout coordinates, `hole` the panel in the same.
    virtual void arm(const QRect& output, const QRect& hole) = 0;
    // The panel moved or grew.
    virtual void setHole(const QRect& hole) = 0;
    virtual void disarm() = 0;
    virtual bool isArmed() const = 0;

signals:
    void clickedOutside();

protected:
    explicit WaylandOutsideClicks(QObject* parent);
};

}  // namespace kelvane
