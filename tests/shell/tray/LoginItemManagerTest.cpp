// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordingFramework.h"
#include "shell/LoginItemManager.h"

namespace kelvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tray_login_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A temporary home with its own config folder, the user's environment put back afterwards.
class LoginItem : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        savedXdg = qgetenv("XDG_CONFIG_HOME");
        hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        entry = home.path() + "/config/autostart/kelvane.desktop";
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        if (hadXdg) qputenv("XDG_CONFIG_HOME", savedXdg);
        else qunsetenv("XDG_CONFIG_HOME");
        // Leave nothing read-only behind for the temporary folder's removal.
        ::chmod((home.path() + "/config/autostart").toUtf8().constData(), 0755);
    }
    bool setEnabled(bool enabled) { return LoginItemManager::setEnabled(enabled, framework); }

    QTemporaryDir home;
    QByteArray savedHome, savedXdg;
    bool hadXdg = false;
    QString entry;
    CallLog log;
    RecordingFramework framework{log};
};

TEST_F(LoginItem, EntryPathFollowsXdgConfigHome) {
    EXPECT_EQ(LoginItemManager::entryPath(), entry);
    qputenv("XDG_CONFIG_HOME", "relative/config");  // invalid: ignored
    EXPECT_EQ(LoginItemManager::entryPath(), home.path() + "/.config/autostart/kelvane.desktop");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LoginItemManager::entryPath(), home.path() + "/.config/autostart/kelvane.desktop");
    // Without HOME there is no entry at all, rather than one under "/".
    qunsetenv("HOME");
    EXPECT_EQ(LoginItemManager::entryPath(), QString());
    EXPECT_FALSE(LoginItemManager::isEnabled());
    EXPECT_FALSE(setEnabled(true));
    EXPECT_EQ(log.count("framework.beep"), 1);
}

TEST_F(LoginItem, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    EXPECT_FALSE(LoginItemManager::isEnabled());
    EXPECT_TRUE(setEnabled(true));
    const QString written = readAll(entry);
    EXPECT_THAT(written.toStdString(), HasSubstr("[Desktop Entry]\nType=Application\n"));
    EXPECT_THAT(
        written.toStdString(),
        HasSubstr(
            ("\nExec=" + LoginItemManager::execLine(QCoreApplication::applicationFilePath()) + "\n").toStdString()));
    // After a purge the session skips an entry whose program is gone.
    EXPECT_THAT(written.toStdString(),
                HasSubstr(("\nTryExec=" + QCoreApplication::applicationFilePath() + "\n").toStdString()));
    EXPECT_TRUE(LoginItemManager::isEnabled());

    EXPECT_FALSE(setEnabled(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_THAT(log.calls, IsEmpty()) << "no beep when the change succeeds";
}

TEST_F(LoginItem, ARequestAlreadyMetTouchesNothing) {
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/somewhere/else/kelvane\n");
    EXPECT_TRUE(setEnabled(true));
    EXPECT_THAT(readAll(entry).toStdString(), HasSubstr("Exec=/somewhere/else/kelvane"))
        << "enabled already: no registration";

    QFile::remove(entry);
    EXPECT_FALSE(setEnabled(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_THAT(log.calls, IsEmpty());
}

TEST_F(LoginItem, AHiddenEntryCountsAsDisabled) {
    const QByteArray hidden = "[Desktop Entry]\nType=Application\nExec=/x/kelvane\nHidden=true\n";
    writeFile(entry, hidden);
    EXPECT_FALSE(LoginItemManager::isEnabled());
    EXPECT_FALSE(setEnabled(false)) << "not enabled: nothing to unregister";
    EXPECT_EQ(readAll(entry).toUtf8(), hidden);

    EXPECT_TRUE(setEnabled(true)) << "registering replaces the hidden entry";
    EXPECT_THAT(readAll(entry).toStdString(), ::testing::Not(HasSubstr("Hidden=true")));

    // Hidden in another group, or with another value, does not hide the entry.
    writeFile(entry, "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(LoginItemManager::isEnabled());
}

TEST_F(LoginItem, ARefusedChangeBeepsOnceAndReportsTheRealState) {
    // The config folder is a file: nothing can be created under it, not even by root.
    QDir().mkpath(home.path());
    writeFile(home.path() + "/config-file", "not a folder");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config-file").toUtf8());
    EXPECT_FALSE(setEnabled(true));
    EXPECT_EQ(log.count("framework.beep"), 1);
    EXPECT_EQ(log.calls.size(), 1u);
}

// Runs `setEnabled(enable)` in a child process that cannot write `folder`: as
// its owner without write permission, and as an ordinary user when root (root
// ignores permissions). Returns (result, beeps).
std::pair<bool, long> attemptInReadOnlyFolder(const QString& home, const QString& folder, bool enable) {
    const bool root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    ::chmod(home.toUtf8().constData(), 0755);
    ::chmod(QFileInfo(folder).absolutePath().toUtf8().constData(), 0755);
    if (root && ::chown(folder.toUtf8().constData(), nobody, nobody) != 0) return {false, -1};
    ::chmod(folder.toUtf8().constData(), 0555);
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(100);
        CallLog log;
        RecordingFramework framework(log);
        const bool result = LoginItemManager::setEnabled(enable, framework);
        ::_exit((result ? 1 : 0) | static_cast<int>(log.count("framework.beep") << 1));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(folder.toUtf8().constData(), 0755);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return {false, -1};
    return {(WEXITSTATUS(status) & 1) != 0, WEXITSTATUS(status) >> 1};
}

TEST_F(LoginItem, AReadOnlyAutostartFolderRefusesBothWays) {
    const QString folder = home.path() + "/config/autostart";
    QDir().mkpath(folder);
    EXPECT_EQ(attemptInReadOnlyFolder(home.path(), folder, true), std::make_pair(false, 1L))
        << "registration refused: disabled, one beep";
    EXPECT_FALSE(QFile::exists(entry));

    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/x/kelvane\n");
    EXPECT_EQ(attemptInReadOnlyFolder(home.path(), folder, false), std::make_pair(true, 1L))
        << "removal refused: still enabled, one beep";
    EXPECT_TRUE(QFile::exists(entry));
}

// The entry as the desktop's launcher reads it: GLib (gio launch) runs the program
// from folders whose names carry field-code characters, quotes and blanks.
TEST_F(LoginItem, GLibLaunchesTheEntryWhateverThePath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    for (const QString& folder :
         {QStringLiteral("100%b"), QStringLiteral("a=b%c d"), QStringLiteral("it's \"$x\"%%")}) {
        SCOPED_TRACE(folder.toStdString());
        const QString program = home.path() + "/" + folder + "/kelvane";
        const QString marker = home.path() + "/launched";
        QFile::remove(marker);
        writeFile(program, "#!/bin/sh\necho \"$0\" > \"" + marker.toUtf8() + "\"\n");
        ::chmod(program.toUtf8().constData(), 0755);
        qputenv("APPIMAGE", program.toUtf8());  // the path the entry names
        ASSERT_TRUE(setEnabled(true));
        QProcess launch;
        launch.start(gio, {"launch", entry});
        ASSERT_TRUE(launch.waitForFinished(10000));
        EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString() << readAll(entry).toStdString();
        for (int i = 0; i < 100 && !QFile::exists(marker); ++i) QThread::msleep(50);
        EXPECT_EQ(readAll(marker).toStdString(), (program + "\n").toStdString());
        EXPECT_FALSE(setEnabled(false));
    }
    qunsetenv("APPIMAGE");
}

TEST(LoginItemExecLine, QuotesWhatTheDesktopWouldSplitOrExpand) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/kelvane", "/usr/bin/kelvane"},
        {"/opt/My Apps/kelvane", "\"/opt/My Apps/kelvane\""},
        {"/opt/a$b/kelvane", "\"/opt/a\\\\$b/kelvane\""},
        {"/opt/a\"b/kelvane", "\"/opt/a\\\\\"b/kelvane\""},
        {"/opt/100%/kelvane", "sh -c \"exec \\\\\"\\\\$0\\\\\"\" /opt/100%%/kelvane"},
        {"/opt/a\nInjected=1/kelvane", "\"/opt/a\\nInjected=1/kelvane\""},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(LoginItemManager::execLine(program), expected) << program.toStdString();
}

}  // namespace
}  // namespace kelvane::testing
