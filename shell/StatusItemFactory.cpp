// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/StatusItem.h"
#include "shell/TrayIconArt.h"
#include "shell/XEmbedStatusItem.h"
#include "shell/sni/AdaptiveStatusItem.h"
#include "shell/sni/SNIStatusItem.h"

namespace kelvane {

std::unique_ptr<StatusItem> createStatusItem(QObject* parent, std::shared_ptr<ActivationTokens> tokens) {
    auto statusNotifier = [tokens]() -> std::unique_ptr<StatusItem> {
        auto item = std::make_unique<SNIStatusItem>();
        item->setActivationTokens(tokens);
        // Hosts that show no label get the first value drawn into the icon, as the XEmbed tray does.
        const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
        const bool hostShowsLabel = SNIStatusItem::desktopShowsLabels(desktop);
        item->setActivatesOnMenuOpening(SNIStatusItem::desktopOpensMenuOnClick(desktop));
        item->setIconRenderer(
            [art = std::make_shared<TrayIconArt>()](const QImage& artwork, bool isTemplate, const QString& title,
                                                    int side) { return art->image(artwork, isTemplate, title, side); },
            !hostShowsLabel);
        return item;
    };
    auto xembed = []() -> std::unique_ptr<StatusItem> { return std::make_unique<XEmbedStatusItem>(); };
    return std::make_unique<AdaptiveStatusItem>(statusNotifier, xembed, parent);
}

}  // namespace kelvane
