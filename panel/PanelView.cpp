#include "PanelView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>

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

// The fonts and the model are made while the views compile.
PanelModel* loadCompiling(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions, const QString& donationUrl,
                          const QString& contactEmail) {
    embeddedFontFamilies();
    PanelTheme::prepareFonts();
    auto* model = new PanelModel(store, actions, donationUrl, contactEmail, widget);
    model->setShown(widget->isVisible());
    widget->installEventFilter(new ShownWatcher(model, model));
    widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget->setClearColor(Qt::transparent);
    widget->rootContext()->setContextProperty(QStringLiteral("panel"), model);
    if (widget->testAttribute(Qt::WA_Resized)) {
        // Made at the widget's size: made at its own and resized after, the list would build
        // the cards for the larger size and drop them again.
        auto* component = new QQmlComponent(widget->engine(), panelSourceUrl(), widget);
        QObject* root = component->createWithInitialProperties(
            {{QStringLiteral("width"), widget->width()}, {QStringLiteral("height"), widget->height()}});
        widget->setContent(panelSourceUrl(), component, root);
    } else {
        widget->setSource(panelSourceUrl());
    }
    return model;
}

}  // namespace

PanelModel* loadPanel(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions,
                      const QString& donationUrl, const QString& contactEmail) {
    if (!widget) return nullptr;
    const auto compiling = startCompiling(widget->engine());
    return loadCompiling(widget, store, actions, donationUrl, contactEmail);
}

void loadPanel(QQuickWidget* widget, KelvaneStore* store, PanelActions* actions) {
    loadPanel(widget, store, actions, QStringLiteral(KELVANE_DONATION_URL), QStringLiteral(KELVANE_CONTACT_EMAIL));
}

QWidget* makePanelView(QWidget* parent, KelvaneStore* store, PanelActions* actions) {
    // The engine first, so that the views compile while the rest is made; the fonts before the
    // view: fonts added under a live Qt Quick window make its first frame drop every font
    // engine loaded and lay out every text again.
    auto* engine = new QQmlEngine;
    const auto compiling = startCompiling(engine);
    embeddedFontFamilies();
    auto* view = new QQuickWidget(engine, parent);
    // As the view's own engine would be: its child, gone before the components made after it,
    // and incubating in the view's idle time.
    engine->setParent(view);
    if (!engine->incubationController()) engine->setIncubationController(view->quickWindow()->incubationController());
    // At its parent's size, which the view is shown at.
    if (parent) view->resize(parent->size());
    loadCompiling(view, store, actions, QStringLiteral(KELVANE_DONATION_URL), QStringLiteral(KELVANE_CONTACT_EMAIL));
    return view;
}

}  // namespace kelvane
