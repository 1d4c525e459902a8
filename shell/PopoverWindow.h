#pragma once

#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

#include "shell/ApplicationFramework.h"

#include <QQuickWidget>

namespace kelvane {

// The frameless popup that hosts the panel. As a Qt::Popup it grabs pointer
// and keyboard while shown and hides itself on a click outside.
class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(QWidget* parent = nullptr);
    ~PopoverWindow() override;

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The popover over a PopoverWindow; `loadContent` puts the panel into the
// widget that hosts it.
class QtPopover final : public Popover {
    Q_OBJECT
public:
    using ContentLoader = std::function<void(QQuickWidget*)>;
    explicit QtPopover(ContentLoader loadContent, QObject* parent = nullptr);
    ~QtPopover() override;

    void setTransient() override;
    void setAnimates(bool animates) override;
    void setContentSize(QSizeF size) override;
    QSizeF contentSize() const override { return contentSize_; }

    bool hasContentController() const override { return hasController_; }
    void setContentController(std::function<void()> closeAction) override;
    void detachContentController() override;

    bool isShown() const override;
    void show(const QRect& anchor) override;
    void close() override;

    bool hasContentWindow() const override;
    void setWindowContentSize(QSizeF size) override;
    void animateWindowContentSize(QSizeF size, double seconds, std::function<void()> completion) override;
    void makeContentWindowKey() override;

    PopoverWindow* window() const { return window_.get(); }
    QQuickWidget* content() const { return content_; }

private:
    void resizeWindow(QSize size);
    void loadContentIfNeeded();

    ContentLoader loadContent_;
    std::unique_ptr<PopoverWindow> window_;
    QPointer<QQuickWidget> content_;
    bool hasController_ = false;
    std::function<void()> closeAction_;
    QSizeF contentSize_;
    QRect anchor_;
    QVariantAnimation animation_;
    std::function<void()> animationCompletion_;
};

}  // namespace kelvane
