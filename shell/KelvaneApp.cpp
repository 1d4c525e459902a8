// SPDX-License-Identifier: GPL-3.0-or-later
#include "KelvaneApp.h"

#include <QApplication>
#include <QTimer>

#include "shell/AlertNotifier.h"
#include "shell/AppDelegate.h"
#include "shell/DelegateStore.h"
#include "shell/NoTrayFallback.h"
#include "shell/PanelContent.h"
#include "shell/PopoverWindow.h"
#include "shell/QtApplicationFramework.h"
#include "shell/ShellPanelActions.h"
#include "store/KelvaneStore.h"
#include "store/PlatformTexts.h"

#include <cstdio>

namespace kelvane {

KelvaneApp::KelvaneApp(std::unique_ptr<Preferences> preferences, PanelViewMaker panelView, ReadingSources sources) {
    // Constructing the store starts the first refresh, with discovery.
    auto store = std::make_unique<KelvaneStore>(std::move(preferences), std::move(sources));
    KelvaneStore* panelStore = store.get();
    auto delegateStore = std::make_unique<KelvaneDelegateStore>(std::move(store));

    framework_ = std::make_unique<QtApplicationFramework>(
        [this, panelStore, panelView](QSize size) { return panelView(size, panelStore, actions_.get()); });
    actions_ = std::make_unique<ShellPanelActions>(*framework_);
    appDelegate_ = std::make_unique<AppDelegate>(*framework_, std::move(delegateStore));
    notifier_ = std::make_unique<AlertNotifier>();
    QObject::connect(panelStore, &KelvaneStore::kelvaneAlertFired, notifier_.get(), &AlertNotifier::notify);
    // As `sensors` does when it finds none, once: the panel says it too, above the system's readings.
    QObject::connect(panelStore, &KelvaneStore::statusMessageChanged, panelStore, [panelStore, told = false]() mutable {
        if (told || panelStore->statusMessage() != QString::fromUtf8(platformText(PlatformText::nativeFallback)))
            return;
        told = true;
        std::fprintf(stderr, "kelvane: %s\n", qPrintable(panelStore->statusMessage()));
    });
    // The open panel says it itself; a closed one would say nothing until it is opened.
    QObject::connect(panelStore, &KelvaneStore::preferencesProblemChanged, notifier_.get(), [this, panelStore] {
        const QString problem = panelStore->preferencesProblem();
        if (problem.isEmpty() || (appDelegate_ && appDelegate_->popover().isShown())) return;
        notifier_->notify({{QStringLiteral("summary"), QStringLiteral("Kelvane cannot save your choices")},
                           {QStringLiteral("body"), problem + QStringLiteral(". They are kept until it can.")}});
    });
}

KelvaneApp::~KelvaneApp() {
    // The delegate (popover, panel, status item) goes before what it uses.
    noTray_.reset();
    notifier_.reset();
    appDelegate_.reset();
    actions_.reset();
    framework_.reset();
}

void KelvaneApp::showPanel() {
    AppDelegate* delegate = appDelegate_.get();
    if (!delegate->statusItem()) {
        QTimer::singleShot(100, delegate, [this] { showPanel(); });
        return;
    }
    if (!delegate->popover().isShown()) delegate->togglePopover();
}

int KelvaneApp::run() {
    AppDelegate* delegate = appDelegate_.get();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate,
                     [delegate] { delegate->applicationWillTerminate(); });
    // Launching has finished once the main loop runs.
    QTimer::singleShot(0, delegate, [this, delegate] {
        delegate->applicationDidFinishLaunching();
        auto* popover = dynamic_cast<QtPopover*>(&delegate->popover());
        if (delegate->statusItem() && popover)
            noTray_ = std::make_unique<NoTrayFallback>(*delegate->statusItem(), *popover, [delegate] {
                if (!delegate->popover().isShown()) delegate->togglePopover();
            });
    });
    return QApplication::exec();
}

}  // namespace kelvane
