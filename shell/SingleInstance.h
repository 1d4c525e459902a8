// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kelvane {

// One tray per user: the first start owns io.kelvane.Kelvane on the session bus, and a later
// start asks it to show its panel instead of making a second item on the same preferences.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.kelvane.Kelvane")
public:
    enum class Claim { first, another, noBus };
    // Takes the name; `another` when a running tray has it.
    static Claim claim();
    // Asks the tray that has the name to show its panel; empty when it did, else why not.
    static QString askToShowPanel();

    // Answers ShowPanel at /io/kelvane/Kelvane.
    explicit SingleInstance(std::function<void()> showPanel, QObject* parent = nullptr);

public slots:
    Q_SCRIPTABLE void ShowPanel();

private:
    std::function<void()> showPanel_;
};

}  // namespace kelvane
