#pragma once

#include <QObject>
#include <QRect>

#include <memory>

namespace kelvane {

// Tells of clicks outside the panel on a Wayland desktop that the panel, an
// X11 window through XWayland, never sees: on the desktop, a bar or a Wayland
// window. While armed, a transparent overlay (a layer-shell surface) covers
// the output except for a hole where the panel is, and a press on it counts.
class WaylandOutsideClicks : public QObject {
    Q_OBJECT
public:
    // Null when there is no Wayland display, or it offers no layer shell.
    static std::unique_ptr<WaylandOutsideClicks> connect(QObject* parent = nullptr);
    ~WaylandOutsideClicks() override;

    // `output` is the output in layout coordinates, `hole` the panel in the same.
    void arm(const QRect& output, const QRect& hole);
    // The panel moved or grew.
    void setHole(const QRect& hole);
    void disarm();
    bool isArmed() const;

    struct State;

signals:
    void clickedOutside();

private:
    explicit WaylandOutsideClicks(std::unique_ptr<State> state, QObject* parent);
    void dispatch();
    void flush();

    std::unique_ptr<State> state_;
};

}  // namespace kelvane
