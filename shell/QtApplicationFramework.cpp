// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtApplicationFramework.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <vector>

#include "resources/KelvaneResources.h"
#include "resources/TrayArtwork.h"
#include "shell/PopoverWindow.h"
#include "shell/desktop/DesktopSession.h"

namespace kelvane {

namespace {

constexpr double kPixelsPerPoint = 4.0;

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(double intervalSeconds, double toleranceSeconds, std::function<void()> tick) {
        // A tight tolerance wants a precise timer; a loose one lets the system batch wake-ups.
        timer_.setTimerType(toleranceSeconds <= 0.05 ? Qt::PreciseTimer : Qt::CoarseTimer);
        timer_.setInterval(static_cast<int>(std::lround(intervalSeconds * 1000.0)));
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start();
    }
    ~QtRepeatingTimer() override { timer_.stop(); }
    void invalidate() override { timer_.stop(); }

private:
    QTimer timer_;
};

}  // namespace

// Tasks for a later turn of the main loop, taken there by a zero timer: from the main
// thread (every tick) that wakes nothing, where a posted event writes to the loop's pipe.
class QtApplicationFramework::LaterTasks final : public QObject {
public:
    LaterTasks() {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            std::vector<std::function<void()>> tasks;
            tasks.swap(tasks_);
            for (std::function<void()>& task : tasks) task();
        });
    }
    void add(std::function<void()> task) {
        tasks_.push_back(std::move(task));
        if (!timer_.isActive()) timer_.start();
    }

private:
    std::vector<std::function<void()>> tasks_;
    QTimer timer_;
};

namespace {

QImage blankSymbol(double points) {
    const int pixels = static_cast<int>(std::lround(points * kPixelsPerPoint));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(kPixelsPerPoint);
    return image;
}

// A thermometer (bulb, stem, column), in case the symbols font is not there.
void drawThermometer(QPainter& painter, double side) {
    const double stemWidth = side * 0.26;
    const double bulb = side * 0.44;
    const double cx = side / 2.0;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(cx - stemWidth / 2, side * 0.06, stemWidth, side * 0.62), stemWidth / 2,
                           stemWidth / 2);
    outline.addEllipse(QPointF(cx, side * 0.72), bulb / 2, bulb / 2);
    outline.setFillRule(Qt::WindingFill);
    painter.setPen(QPen(Qt::black, side * 0.08));
    painter.drawPath(outline.simplified());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(cx, side * 0.72), bulb * 0.3, bulb * 0.3);
    painter.drawRect(QRectF(cx - stemWidth * 0.18, side * 0.36, stemWidth * 0.36, side * 0.3));
}

}  // namespace

QImage symbolImageNamed(const QString& name, double points) {
    QImage image = blankSymbol(points);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString family = embeddedFontFamilies().symbols;
    const QString glyph = symbolGlyph(name.toStdString());
    if (!family.isEmpty() && !glyph.isEmpty()) {
        QFont font(family);
        font.setPixelSize(static_cast<int>(std::lround(points)));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, points, points), Qt::AlignCenter, glyph);
    } else {
        drawThermometer(painter, points);
    }
    return image;
}

QtApplicationFramework::QtApplicationFramework(ContentLoader loadContent) : loadContent_(std::move(loadContent)) {}

QtApplicationFramework::~QtApplicationFramework() = default;

void QtApplicationFramework::keepRunningWithoutWindows() {
    // The popover is the only window; closing it must not end the application.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void QtApplicationFramework::terminate() { QCoreApplication::quit(); }

std::unique_ptr<StatusItem> QtApplicationFramework::newStatusItem() { return createStatusItem(nullptr, tokens_); }

void QtApplicationFramework::removeStatusItem(std::unique_ptr<StatusItem> item) { item.reset(); }

std::optional<QImage> QtApplicationFramework::namedImage(const QString& name) {
    // Four pixels a point: sharp on dense screens once sized to 17 points.
    return trayArtwork(name);
}

QImage QtApplicationFramework::symbolImage(const QString& name, const QString& accessibilityDescription) {
    Q_UNUSED(accessibilityDescription);  // the tray's tooltip names the application
    return symbolImageNamed(name, 17.0);
}

std::unique_ptr<RepeatingTimer> QtApplicationFramework::scheduledTimer(double intervalSeconds, double toleranceSeconds,
                                                                       std::function<void()> tick) {
    return std::make_unique<QtRepeatingTimer>(intervalSeconds, toleranceSeconds, std::move(tick));
}

void QtApplicationFramework::runOnMainThread(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (!later_) later_ = std::make_unique<LaterTasks>();
        later_->add(std::move(task));
        return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<Popover> QtApplicationFramework::newPopover() {
    auto popover = std::make_unique<QtPopover>(loadContent_);
    popover->setActivationTokens(tokens_);
    // Without a tray the panel is an ordinary window, and closing it is quitting.
    QObject::connect(popover->window(), &PopoverWindow::closeRequested, popover.get(), [this] { terminate(); });
    return popover;
}

std::optional<QRect> QtApplicationFramework::visibleScreenFrame(std::optional<QRect> near) {
    if (QGuiApplication::screens().isEmpty()) return std::nullopt;
    // On sway the compositor's usable area: XWayland sees the whole output as free.
    const DesktopArea area = desktopAreaAround(near);
    if (area.usable.isEmpty()) return std::nullopt;
    return area.usable;
}

QPoint QtApplicationFramework::cursorPosition() { return QCursor::pos(); }

void QtApplicationFramework::copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text, QClipboard::Clipboard);
}

void QtApplicationFramework::beep() { QApplication::beep(); }

void QtApplicationFramework::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace kelvane
