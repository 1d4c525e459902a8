// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A recording stand-in for the framework layer and the delegate's store: every
// call the delegate makes lands, in order, in one shared log.

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/ApplicationFramework.h"
#include "shell/DelegateStore.h"

#include <ostream>

inline void PrintTo(const QSizeF& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }
inline void PrintTo(const QPoint& point, std::ostream* os) { *os << "(" << point.x() << ", " << point.y() << ")"; }
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << " " << r.width() << " x " << r.height() << ")";
}

namespace kelvane::testing {

struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    void clear() { calls.clear(); }
    // Position of the first call equal to `call`, or -1.
    long indexOf(const std::string& call) const {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<long>(i);
        return -1;
    }
    long count(const std::string& call) const {
        long n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }
};

inline std::string text(QSizeF size) {
    return std::to_string(static_cast<int>(size.width())) + "x" + std::to_string(static_cast<int>(size.height()));
}

inline std::string text(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

// A reading with a real value unless `value` says otherwise.
inline SMCReading reading(std::string key, SMCCategory category, std::string value = "40.00",
                          std::optional<double> number = 40.0) {
    SMCReading r;
    r.key = std::move(key);
    r.name = r.key;
    r.category = category;
    r.type = "flt ";
    r.value = std::move(value);
    r.numericValue = number;
    r.raw = "00 00 20 42";
    return r;
}

class RecordingStatusItem final : public StatusItem {
public:
    RecordingStatusItem(CallLog& log, QRect geometry) : log_(log), geometry_(geometry) {}
    void setImage(const QImage& image, bool isTemplate) override {
        const QSizeF logical = image.deviceIndependentSize();
        log_.add("item.setImage " + text(logical) + (isTemplate ? " template" : " colour"));
    }
    void setTitle(const QString& title) override { log_.add("item.setTitle '" + title.toStdString() + "'"); }
    void setToolTip(const QString& toolTip) override { log_.add("item.setToolTip '" + toolTip.toStdString() + "'"); }
    QRect geometry() const override { return geometry_; }
    void showMenu(QPoint at) override {
        log_.add("item.showMenu " + std::to_string(at.x()) + "," + std::to_string(at.y()));
    }
    void click(QPoint at = {}) { emit activated(at); }
    void chooseQuit() { emit quitRequested(); }

private:
    CallLog& log_;
    QRect geometry_;
};

class RecordingTimer final : public RepeatingTimer {
public:
    RecordingTimer(CallLog& log, int id, int& live, std::function<void()> tick)
        : log_(log), id_(id), live_(live), tick_(std::move(tick)) {
        ++live_;
    }
    ~RecordingTimer() override {
        if (valid_) --live_;
    }
    void invalidate() override {
        log_.add("timer" + std::to_string(id_) + ".invalidate");
        if (valid_) --live_;
        valid_ = false;
    }
    void fire() {
        if (valid_) tick_();
    }
    bool valid() const { return valid_; }

private:
    CallLog& log_;
    int id_;
    int& live_;
    std::function<void()> tick_;
    bool valid_ = true;
};

class RecordingPopover final : public Popover {
public:
    explicit RecordingPopover(CallLog& log) : log_(log) {}
    void setContentSize(QSizeF size) override {
        contentSize_ = size;
        log_.add("popover.setContentSize " + text(size));
    }
    QSizeF contentSize() const override { return contentSize_; }
    bool hasContentController() const override { return static_cast<bool>(closeAction_); }
    void setContentController(std::function<void()> closeAction) override {
        closeAction_ = std::move(closeAction);
        log_.add("popover.setContentController");
    }
    void detachContentController() override {
        closeAction_ = nullptr;
        log_.add("popover.detachContentController");
    }
    bool isShown() const override { return shown_; }
    void show(const QRect& anchor) override {
        shown_ = true;
        log_.add("popover.show " + text(anchor));
    }
    void close() override {
        log_.add("popover.close");
        if (shown_) {
            shown_ = false;
            emit didClose();
        }
    }
    bool hasContentWindow() const override { return shown_ && hasContentController() && windowAvailable; }
    void setWindowContentSize(QSizeF size) override { log_.add("popover.setWindowContentSize " + text(size)); }
    void animateWindowContentSize(QSizeF size, double seconds, std::function<void()> completion) override {
        log_.add("popover.animate " + text(size) + " " + std::to_string(static_cast<int>(seconds * 1000)) + "ms");
        completion_ = std::move(completion);
    }
    void focusContentWindow() override { log_.add("popover.focus"); }

    // The animation ends; runs its completion.
    void finishAnimation() {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion();
    }
    void closeAction() const {
        if (closeAction_) closeAction_();
    }
    bool windowAvailable = true;

private:
    CallLog& log_;
    bool shown_ = false;
    QSizeF contentSize_;
    std::function<void()> closeAction_;
    std::function<void()> completion_;
};

class RecordingFramework final : public ApplicationFramework {
public:
    explicit RecordingFramework(CallLog& log) : log_(log) {}

    void keepRunningWithoutWindows() override { log_.add("framework.keepRunningWithoutWindows"); }
    void terminate() override { log_.add("framework.terminate"); }
    std::unique_ptr<StatusItem> newStatusItem() override {
        log_.add("framework.newStatusItem");
        if (!offersStatusItem) return nullptr;
        auto item = std::make_unique<RecordingStatusItem>(log_, statusItemGeometry);
        statusItem = item.get();
        return item;
    }
    void removeStatusItem(std::unique_ptr<StatusItem> item) override {
        log_.add("framework.removeStatusItem");
        if (item.get() == statusItem) statusItem = nullptr;
    }
    std::optional<QImage> namedImage(const QString& name) override {
        log_.add("framework.namedImage " + name.toStdString());
        if (!hasMenuBarIcon) return std::nullopt;
        QImage image(34, 34, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    QImage symbolImage(const QString& name, const QString& description) override {
        log_.add("framework.symbolImage " + name.toStdString() + " '" + description.toStdString() + "'");
        QImage image(17, 17, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        return image;
    }
    std::unique_ptr<RepeatingTimer> scheduledTimer(double interval, double tolerance,
                                                   std::function<void()> tick) override {
        const int id = ++timerCount;
        log_.add("timer" + std::to_string(id) + ".schedule " + fmtSeconds(interval) + " tolerance " +
                 fmtSeconds(tolerance));
        auto timer = std::make_unique<RecordingTimer>(log_, id, liveTimers, std::move(tick));
        maxLiveTimers = std::max(maxLiveTimers, liveTimers);
        lastTimer = timer.get();
        return timer;
    }
    void runOnMainThread(std::function<void()> task) override {
        log_.add("framework.runOnMainThread");
        tasks.push_back(std::move(task));
    }
    std::unique_ptr<Popover> newPopover() override {
        auto made = std::make_unique<RecordingPopover>(log_);
        popover = made.get();
        return made;
    }
    std::optional<QRect> visibleScreenFrame(std::optional<QRect> near) override {
        screenAskedNear = near;
        return screenFrame;
    }
    QPoint cursorPosition() override { return cursor; }
    void copyToClipboard(const QString& text) override { log_.add("framework.copy '" + text.toStdString() + "'"); }
    void beep() override { log_.add("framework.beep"); }
    void openUrl(const QUrl& url) override { log_.add("framework.openUrl " + url.toString().toStdString()); }

    // Runs the queued main-thread tasks, as a later turn of the main loop would.
    void runQueuedTasks() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }

    static std::string fmtSeconds(double s) {
        const int ms = static_cast<int>(s * 1000 + 0.5);
        return std::to_string(ms / 1000) + "." + (ms % 1000 < 100 ? (ms % 1000 < 10 ? "00" : "0") : "") +
               std::to_string(ms % 1000) + "s";
    }

    bool offersStatusItem = true;
    bool hasMenuBarIcon = true;
    QRect statusItemGeometry{1200, 0, 22, 22};
    std::optional<QRect> screenFrame = QRect(0, 25, 1440, 875);
    std::optional<QRect> screenAskedNear;
    QPoint cursor{700, 10};

    RecordingStatusItem* statusItem = nullptr;
    RecordingPopover* popover = nullptr;
    RecordingTimer* lastTimer = nullptr;
    int timerCount = 0;
    int liveTimers = 0;
    int maxLiveTimers = 0;
    std::deque<std::function<void()>> tasks;

private:
    CallLog& log_;
};

class RecordingStore final : public DelegateStore {
public:
    explicit RecordingStore(CallLog& log) : log_(log) {}

    QString menuBarTitle() const override { return title; }
    QString menuBarToolTip() const override { return toolTip; }
    SMCSamplingRate samplingRate() const override { return rate; }
    const std::vector<std::string>& menuBarKeys() const override { return pinned; }
    double manualPopoverHeight() const override { return manualHeight; }
    SMCWindowDisplayMode displayMode() const override { return mode; }
    const std::vector<SMCReading>& readings() const override { return all; }
    const std::set<std::string>& hiddenKeys() const override { return hidden; }

    void refresh(bool forceDiscovery) override {
        log_.add(std::string("store.refresh(forceDiscovery: ") + (forceDiscovery ? "true" : "false") + ")");
    }
    void refreshMenuBarOnly() override { log_.add("store.refreshMenuBarOnly"); }
    void shutdown() override { log_.add("store.shutdown"); }

    void postSamplingRate(SMCSamplingRate newRate) {
        rate = newRate;
        emit kelvaneSamplingRateChanged(newRate);
    }
    void postMenuBarReading(const QVariantMap& info) { emit kelvaneMenuBarReadingChanged(info); }
    void postDisplayMode() { emit kelvaneDisplayModeChanged({}); }
    void postManualSize() { emit kelvaneManualSizeChanged({}); }

    QString title;
    QString toolTip = QStringLiteral("Kelvane - double-click up to 6 sensors to show them here");
    SMCSamplingRate rate = SMCSamplingRate::medium;
    std::vector<std::string> pinned;
    double manualHeight = 690;
    SMCWindowDisplayMode mode = SMCWindowDisplayMode::fixed;
    std::vector<SMCReading> all;
    std::set<std::string> hidden;

private:
    CallLog& log_;
};

}  // namespace kelvane::testing
