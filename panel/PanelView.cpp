// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>

#include <cstdio>
#include <memory>

#include "PanelModel.h"
#include "PanelTheme.h"
#include "resources/KelvaneResources.h"

namespace kelvane {

namespace {

// Tells the model when the popover shows or hides the panel.
class ShownWatcher : public QObject {
public:
    ShownWatcher(PanelModel* model, QObject* parent) : QObject(parent), model_(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) model_->setShown(true);
        if (event->type() == QEvent::Hide) model_->setShown(false);
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == panelHeightLimitProperty)
            model_->setHeightLimit(watched->property(panelHeightLimitProperty).toDouble());
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == panelFramedProperty)
            model_->setFramed(watched->property(panelFramedProperty).toBool());
        return QObject::eventFilter(watched, event);
    }

private:
    PanelModel* model_;
};

}  // namespace

}  // namespace kelvane

// The panel is a few cards of text and gradients: the software scene graph draws it with a
// fraction of the memory of a GPU context. QT_QUICK_BACKEND still overrides it.
static void kelvaneChooseSoftwareSceneGraph() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}
Q_COREAPP_STARTUP_FUNCTION(kelvaneChooseSoftwareSceneGraph)

namespace kelvane {

const QUrl& panelSourceUrl() {
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Kelvane/Panel/MenuBarContentView.qml"));
    return url;
}

namespace {

// The views are compiled on the engine's loader thread from here on; a component made later for
// them waits for what is left of it.
std::unique_ptr<QQmlComponent> startCompiling(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return std::make_unique<QQmlComponent>(engine, panelSourceUrl(), QQmlComponent::Asynchronous);
}

// The fonts and the model are made while the views compile; the model is the window's.
PanelModel* makeModel(QQuickWindow* window, QQmlContext* context, KelvaneStore* store, PanelActions* actions,
                      const QString& donationUrl, const QString& contactEmail) {
    embeddedFontFamilies();
    PanelTheme::prepareFonts();
    auto* model = new PanelModel(store, actions, donationUrl, contactEmail, window);
    model->setShown(window->isVisible());
    window->installEventFilter(new ShownWatcher(model, model));
    window->setColor(Qt::transparent);
    context->setContextProperty(QStringLiteral("panel"), model);
    return model;
}

// Made at the window's size: made at its own and resized after, the list would build the cards
// for the larger size and drop them again.
QObject* createSized(QQmlComponent* component, QSize size) {
    return component->createWithInitialProperties(
        {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}});
}

// The popover's window: the panel's scene drawn straight into it, one frame, no copy.
class PanelWindow final : public QQuickWindow {
public:
    PanelWindow() {
        // The engine first, so that the views compile while the rest is made; the fonts before
        // the scene: fonts added under a live Qt Quick window make its first frame drop every
        // font engine loaded and lay out every text again.
        engine_ = new QQmlEngine;
        compiling_ = startCompiling(engine_);
        embeddedFontFamilies();
        engine_->setIncubationController(incubationController());
        setObjectName(QStringLiteral("KelvanePanel"));
        // Clear around the rounded corners.
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
    }
    ~PanelWindow() override {
        // The scene before the engine that made it.
        delete root_;
        component_.reset();
        compiling_.reset();
        delete engine_;
    }

    bool load(QSize size, KelvaneStore* store, PanelActions* actions) {
        makeModel(this, engine_->rootContext(), store, actions, QStringLiteral(KELVANE_DONATION_URL),
                  QStringLiteral(KELVANE_CONTACT_EMAIL));
        component_ = std::make_unique<QQmlComponent>(engine_, panelSourceUrl());
        root_ = qobject_cast<QQuickItem*>(createSized(component_.get(), size));
        compiling_.reset();
        if (!root_) {
            std::fprintf(stderr, "kelvane: the panel cannot be made: %s\n", qPrintable(component_->errorString()));
            return false;
        }
        root_->setParentItem(contentItem());
        root_->setFocus(true);
        connect(this, &QWindow::widthChanged, root_, [this](int width) { root_->setWidth(width); });
        connect(this, &QWindow::heightChanged, root_, [this](int height) { root_->setHeight(height); });
        return true;
    }

    QQuickItem* root() const { return root_; }

private:
    QQmlEngine* engine_ = nullptr;
    std::unique_ptr<QQmlComponent> compiling_;
    std::unique_ptr<QQmlComponent> component_;
    QQuickItem* root_ = nullptr;
};

}  // namespace

PanelModel* loadPanel(QQuickView* view, KelvaneStore* store, PanelActions* actions, const QString& donationUrl,
                      const QString& contactEmail) {
    if (!view) return nullptr;
    const auto compiling = startCompiling(view->engine());
    PanelModel* model = makeModel(view, view->rootContext(), store, actions, donationUrl, contactEmail);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    if (view->width() > 0 && view->height() > 0) {
        auto* component = new QQmlComponent(view->engine(), panelSourceUrl(), view);
        view->setContent(panelSourceUrl(), component, createSized(component, view->size()));
    } else {
        view->setSource(panelSourceUrl());
    }
    return model;
}

void loadPanel(QQuickView* view, KelvaneStore* store, PanelActions* actions) {
    loadPanel(view, store, actions, QStringLiteral(KELVANE_DONATION_URL), QStringLiteral(KELVANE_CONTACT_EMAIL));
}

QQuickWindow* makePanelWindow(QSize size, KelvaneStore* store, PanelActions* actions) {
    auto window = std::make_unique<PanelWindow>();
    window->resize(size);
    if (!window->load(size, store, actions)) return nullptr;
    return window.release();
}

QQuickItem* panelRoot(QQuickWindow* window) {
    auto* panel = dynamic_cast<PanelWindow*>(window);
    return panel ? panel->root() : nullptr;
}

}  // namespace kelvane
