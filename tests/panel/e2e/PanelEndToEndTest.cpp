// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane binary in a real XEmbed tray (tint2 under xfwm4, on Xvfb), its panel used with the
// keyboard alone through xdotool, and read back the way a screen reader reads it: through the
// accessibility tree on a private accessibility bus (at-spi), with pyatspi.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <optional>

#include "shell/hosts/HostSession.h"

namespace kelvane::hosts {
namespace {

struct Node {
    int depth = 0;
    QString role;
    QString name;
    QString description;
    bool showing = false;
};

class PanelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(qEnvironmentVariable("KELVANE_BINARY")).isExecutable());
        for (const char* program : {"tint2", "xfwm4", "xdotool"})
            if (findProgram(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs it)";
        if (!QFileInfo::exists(launcher)) GTEST_SKIP() << "at-spi2-core is not installed";
        if (session.run(python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}, &status), status != 0)
            GTEST_SKIP() << "python3-pyatspi is not installed";
        ASSERT_TRUE(session.start()) << session.error().toStdString();
        const auto& hosts = realHosts();
        const auto tray =
            std::find_if(hosts.begin(), hosts.end(), [](const HostRecipe& h) { return h.name == "tint2"; });
        ASSERT_NE(tray, hosts.end());
        QString reason;
        if (!tray->start(session, reason)) GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(session.launch(launcher, {QStringLiteral("--launch-immediately")}));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        ASSERT_TRUE(session.startKelvane(env)) << session.error().toStdString();
        ASSERT_TRUE(HostSession::waitFor(30s, [&] { return (icon = session.embeddedIcon()).has_value(); }))
            << "the icon never joined the tray";
    }

    // What the screen reader has of kelvane now.
    std::vector<Node> tree() {
        const QString out = session.run(python, {script});
        std::vector<Node> nodes;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split('\t');
            if (f.size() < 5) continue;
            nodes.push_back({f[0].toInt(), f[1], f[2], f[3], f[4].contains('s')});
        }
        return nodes;
    }
    std::vector<Node> showing(const QString& role) {
        std::vector<Node> out;
        for (const Node& n : tree())
            if (n.showing && n.role == role) out.push_back(n);
        return out;
    }
    std::optional<Node> find(const QString& role, const QString& nameStart) {
        for (const Node& n : tree())
            if (n.showing && n.role == role && n.name.startsWith(nameStart)) return n;
        return std::nullopt;
    }
    bool treeShows(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 8s) {
        return HostSession::waitFor(timeout, condition);
    }
    // A key, again while the grab of a just-opened panel may have missed it.
    bool keyUntil(const QString& key, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            session.key(key);
            if (treeShows(done, 4s)) return true;
        }
        return false;
    }
    void type(const QString& text) {
        session.run(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    }
    bool open() {
        session.click(1, icon->center());
        std::optional<QRect> shown;
        if (!HostSession::waitFor(10s, [&] { return (shown = session.panel()) && shown->height() > 400; }))
            return false;
        // The opening's grow is over, and the tree has the panel.
        return treeShows([&] { return find(QStringLiteral("list"), QStringLiteral("Readings")).has_value(); }, 15s);
    }

    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString script =
        qEnvironmentVariable("KELVANE_SOURCE_DIR") + QStringLiteral("/tests/panel/e2e/atspi-tree.py");
    int status = 0;
    HostSession session;
    std::optional<QRect> icon;
};

TEST_F(PanelEndToEnd, TheScreenReaderNamesEveryRowButtonToggleAndSection) {
    ASSERT_TRUE(open()) << "no panel, or no accessibility tree of it";
    const std::vector<Node> rows = showing(QStringLiteral("list item"));
    ASSERT_GE(rows.size(), 8u);
    // Each row: its name, its value and unit.
    const QRegularExpression nameValueUnit(QStringLiteral("^[^,]+, -?[0-9.]+ ?(°C|RPM|W|V|A|%|MHz)$|^[^,]+, [^,]+$"));
    for (const Node& row : rows) EXPECT_TRUE(nameValueUnit.match(row.name).hasMatch()) << row.name.toStdString();
    QStringList names;
    for (const Node& row : rows) names << row.name;
    EXPECT_THAT(names.mid(0, 3).join('|').toStdString(),
                ::testing::StrEq("CPU Proximity, 54.25 °C|Core 1, 60 °C|Core 2, 62 °C"));
    // Every control shown has a role and a name; sections are groups named by their title and count.
    for (const char* role : {"push button", "check box", "panel"}) {
        for (const Node& n : showing(QString::fromLatin1(role))) EXPECT_FALSE(n.name.trimmed().isEmpty()) << role;
    }
    EXPECT_TRUE(find(QStringLiteral("panel"), QStringLiteral("CPU, 10 readings")).has_value());
    for (const char* button : {"About", "Login", "Refresh", "Copy", "Quit", "Hide", "History and alert"})
        EXPECT_TRUE(find(QStringLiteral("push button"), QString::fromLatin1(button)).has_value()) << button;
    for (const char* toggle : {"Dynamic", "Fast", "Degrees Fahrenheit"})
        EXPECT_TRUE(find(QStringLiteral("check box"), QString::fromLatin1(toggle)).has_value()) << toggle;
}

TEST_F(PanelEndToEnd, TheKeyboardAlonePinsHidesOpensTheDetailSetsAnAlertAndClosesThePanel) {
    ASSERT_TRUE(open()) << "no panel, or no accessibility tree of it";
    const auto rowSays = [&](const QString& name, const QString& words) {
        const auto row = find(QStringLiteral("list item"), name);
        return row && row->description.contains(words);
    };
    // Return pins the first row, which has the keyboard at the opening.
    ASSERT_TRUE(keyUntil(QStringLiteral("Return"), [&] { return rowSays("CPU Proximity,", "Pinned to the tray"); }))
        << "Return did not pin the first row";
    // Down, then Delete hides that row; Show all appears.
    session.key(QStringLiteral("Down"));
    session.key(QStringLiteral("Delete"));
    EXPECT_TRUE(treeShows([&] { return !find(QStringLiteral("list item"), "Core 1,").has_value(); }))
        << "Core 1 still listed";
    EXPECT_TRUE(find(QStringLiteral("push button"), QStringLiteral("ShowAll")).has_value());
    // Letters filter; Escape clears the filter and leaves the panel open.
    type(QStringLiteral("fan"));
    EXPECT_TRUE(treeShows([&] {
        const auto rows = showing(QStringLiteral("list item"));
        return !rows.empty() &&
               std::all_of(rows.begin(), rows.end(), [](const Node& n) { return n.name.startsWith("Fan"); });
    })) << "the filter left other rows";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(treeShows([&] { return find(QStringLiteral("list item"), "Core 2,").has_value(); }))
        << "the filter stayed";
    ASSERT_TRUE(session.panel().has_value()) << "Escape closed the panel instead of the filter";

    // Space opens the detail of the row under the keyboard (Core 2 took Core 1's place).
    session.key(QStringLiteral("Home"));
    session.key(QStringLiteral("Down"));
    session.key(QStringLiteral("space"));
    ASSERT_TRUE(treeShows([&] { return find(QStringLiteral("dialog"), "Core 2, history and alert").has_value(); }))
        << "no detail";
    // The alert form: Tab to the limit, type it, Tab to the seconds, type them, Return sets.
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("75"));
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("5"));
    session.key(QStringLiteral("Return"));
    EXPECT_TRUE(treeShows([&] { return find(QStringLiteral("label"), "Alert above 75 °C, held 5 s").has_value(); }))
        << "no alert set";
    // Escape closes the detail only; the row says its alert.
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(treeShows([&] { return !find(QStringLiteral("dialog"), "Core 2").has_value(); }))
        << "the detail stayed";
    EXPECT_TRUE(session.panel().has_value()) << "Escape closed the panel with the detail open";
    EXPECT_TRUE(treeShows([&] { return rowSays("Core 2,", "An alert watches it"); }));
    // The next Escape closes the panel.
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(HostSession::waitFor(5s, [&] { return !session.panel().has_value(); })) << "the panel stayed open";
}

}  // namespace
}  // namespace kelvane::hosts
