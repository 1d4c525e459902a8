// SPDX-License-Identifier: GPL-3.0-or-later
// Preferences as the store reads and writes them, on a real QSettings JSON file.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>
#include <QLockFile>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

class StorePreferences : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Kelvane/Kelvane.json")); }

    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(dir.filePath(QStringLiteral("Kelvane")));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::unique_ptr<KelvaneStore> openStore() {
        return std::make_unique<KelvaneStore>(makeSettingsPreferences(path()), nullptr, KelvaneStore::Clock{}, false);
    }
    void choicesThatCannotBeSaved();
    void unsavedAtQuit();
};

struct ReadCase {
    const char* name;
    const char* json;
    SMCSamplingRate rate;
    SMCWindowDisplayMode mode;
    double width;
    double height;
    std::vector<std::string> pinned;
    std::set<std::string> hidden;
};

TEST_F(StorePreferences, ReadsEachKeyInItsValueFormOrFallsBack) {
    const ReadCase cases[] = {
        {"no file", nullptr, SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"empty object", "{}", SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"exact texts",
         R"({"KelvaneSamplingRate":"fast","KelvaneWindowDisplayMode":"dynamic",
             "KelvaneManualPopoverWidth":500.5,"KelvaneManualPopoverHeight":700})",
         SMCSamplingRate::fast,
         SMCWindowDisplayMode::dynamic,
         500.5,
         700,
         {},
         {}},
        // Clamped as when set: a huge height would draw a readout of hundreds of digits.
        {"height above its range",
         R"({"KelvaneManualPopoverHeight":1e308})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         1400,
         {},
         {}},
        {"height below its range",
         R"({"KelvaneManualPopoverHeight":300})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         560,
         {},
         {}},
        {"texts are case-sensitive",
         R"({"KelvaneSamplingRate":"Fast","KelvaneWindowDisplayMode":"Dynamic"})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {}},
        {"sizes not above zero",
         R"({"KelvaneManualPopoverWidth":0,"KelvaneManualPopoverHeight":-5})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {}},
        {"wrong types read as absent",
         R"({"KelvaneSamplingRate":1,"KelvaneWindowDisplayMode":["dynamic"],"KelvaneManualPopoverWidth":"600",
             "KelvaneManualPopoverHeight":true,"KelvaneMenuBarKeys":["TC0P",3],"KelvaneMenuBarKey":"  TC0D \n",
             "KelvaneHiddenKeys":"TC0P"})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {"TC0D"},
         {}},
        {"pins sanitised, at most six",
         R"({"KelvaneMenuBarKeys":["TC0P"," ","TC1C","TC0P ","","TC2C","F0Ac","VC0C","B0AC","PSTR"]})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {"TC0P", "TC1C", "TC2C", "F0Ac", "VC0C", "B0AC"},
         {}},
        {"an empty pin list wins over the single key",
         R"({"KelvaneMenuBarKeys":[],"KelvaneMenuBarKey":"TC0P"})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {}},
        {"blank single key",
         R"({"KelvaneMenuBarKey":"   "})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {}},
        {"hidden keys trimmed",
         R"({"KelvaneHiddenKeys":[" TC0P","TC1C","","TC1C"]})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {"TC0P", "TC1C"}},
        {"hidden keys with a non-string",
         R"({"KelvaneHiddenKeys":["TC0P",null]})",
         SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed,
         462,
         690,
         {},
         {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        if (c.json != nullptr) {
            writeFile(c.json);
        }
        const QByteArray before = fileBytes();
        auto store = openStore();
        EXPECT_EQ(store->samplingRate(), c.rate);
        EXPECT_EQ(store->displayMode(), c.mode);
        EXPECT_DOUBLE_EQ(store->manualPopoverWidth(), c.width);
        EXPECT_DOUBLE_EQ(store->manualPopoverHeight(), c.height);
        EXPECT_EQ(store->menuBarKeys(), c.pinned);
        EXPECT_EQ(store->hiddenKeys(), c.hidden);
        EXPECT_EQ(store->statusMessage(), QStringLiteral("Ready"));
        store.reset();
        EXPECT_EQ(fileBytes(), before) << "reading must never rewrite the file";
    }
}

TEST_F(StorePreferences, WritesKeepTheirTypesAndReadBackFromAFreshSettingsObject) {
    writeFile(R"({"SomethingElse":{"kept":[1,2]}})");
    {
        auto store = openStore();
        store->setSamplingRate(SMCSamplingRate::fast);
        store->setDisplayMode(SMCWindowDisplayMode::dynamic);
        store->setManualPopoverHeight(800);
        store->setMenuBarKeys({"TC0P"});
        store->hideReading(reading("TC2C", "1", 1, ""));
        store->hideReading(reading("TC1C", "1", 1, ""));
    }
    // The file itself: numbers stay numbers, a one-element list stays a list.
    const QJsonObject json = readJsonFile(path());
    EXPECT_EQ(json.value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(json.value("KelvaneWindowDisplayMode").toString(), "dynamic");
    EXPECT_TRUE(json.value("KelvaneManualPopoverWidth").isDouble());
    EXPECT_EQ(json.value("KelvaneManualPopoverWidth").toDouble(), 462);
    EXPECT_EQ(json.value("KelvaneManualPopoverHeight").toDouble(), 800);
    EXPECT_EQ(json.value("KelvaneMenuBarKeys").toArray(), QJsonArray{"TC0P"});
    EXPECT_EQ(json.value("KelvaneMenuBarKey").toString(), "TC0P");
    EXPECT_EQ(json.value("KelvaneHiddenKeys").toArray(), (QJsonArray{"TC1C", "TC2C"}));
    EXPECT_EQ(json.value("SomethingElse").toObject().value("kept").toArray(), (QJsonArray{1, 2}));

    // A fresh store reads it through a fresh QSettings on the same file.
    auto store = openStore();
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
    EXPECT_EQ(store->displayMode(), SMCWindowDisplayMode::dynamic);
    EXPECT_EQ(store->manualPopoverHeight(), 800);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{"TC0P"});
    EXPECT_EQ(store->hiddenKeys(), (std::set<std::string>{"TC1C", "TC2C"}));

    // Unpinning the last key and unhiding remove their entries.
    store->toggleMenuBarReading(reading("TC0P", "1", 1, ""));
    store->unhideAllReadings();
    const QJsonObject after = readJsonFile(path());
    EXPECT_FALSE(after.contains("KelvaneMenuBarKeys"));
    EXPECT_FALSE(after.contains("KelvaneMenuBarKey"));
    EXPECT_FALSE(after.contains("KelvaneHiddenKeys"));
    EXPECT_TRUE(after.contains("SomethingElse"));
}

TEST_F(StorePreferences, ABrokenFileIsLeftInPlaceAndSetAsideWhenAPreferenceChanges) {
    const QByteArray cases[] = {
        R"({"KelvaneSamplingRate":"fast",)",  // cut off
        "[\"fast\"]",                         // not an object
        "\xff\xfe garbage",
    };
    for (const QByteArray& broken : cases) {
        SCOPED_TRACE(broken.toStdString());
        QDir(dir.filePath("Kelvane")).removeRecursively();
        writeFile(broken);
        {
            auto store = openStore();
            EXPECT_EQ(store->samplingRate(), SMCSamplingRate::medium);
            // Operations that change nothing write nothing.
            store->unhideAllReadings();
            store->setSamplingRate(SMCSamplingRate::medium);
        }
        EXPECT_EQ(fileBytes(), broken);

        auto store = openStore();
        store->setSamplingRate(SMCSamplingRate::fast);
        QFile aside(path() + ".broken");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), broken) << "the user's bytes are kept";
        EXPECT_EQ(readJsonFile(path()).value("KelvaneSamplingRate").toString(), "fast");
    }
}

TEST_F(StorePreferences, AFileBrokenWhileRunningIsSetAsideOnTheNextWrite) {
    auto store = openStore();
    store->setSamplingRate(SMCSamplingRate::fast);
    writeFile("{ oops");
    store->setDisplayMode(SMCWindowDisplayMode::dynamic);
    QFile aside(path() + ".broken");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{ oops");
    const QJsonObject json = readJsonFile(path());
    EXPECT_EQ(json.value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(json.value("KelvaneWindowDisplayMode").toString(), "dynamic");

    writeFile("{ again");
    store->setSamplingRate(SMCSamplingRate::medium);
    EXPECT_TRUE(QFile::exists(path() + ".broken-1")) << "an earlier copy is never replaced";
}

// The environment the preferences path comes from, put back afterwards.
class PreferencesLocation : public StorePreferences {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            saved.emplace_back(name, qEnvironmentVariableIsSet(name), qgetenv(name));
        }
        savedFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override {
        for (const auto& [name, set, value] : saved) {
            set ? qputenv(name, value) : qunsetenv(name);
        }
        QDir::setCurrent(savedFolder);
    }
    // Standard error while `f` runs.
    template <typename F>
    std::string standardErrorOf(F f) {
        std::fflush(stderr);
        const int savedErr = ::dup(STDERR_FILENO);
        std::FILE* capture = std::tmpfile();
        ::dup2(::fileno(capture), STDERR_FILENO);
        f();
        std::fflush(stderr);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedErr);
        std::string text;
        std::rewind(capture);
        for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(capture);
        return text;
    }
    std::vector<std::tuple<const char*, bool, QByteArray>> saved;
    QString savedFolder;
};

TEST_F(PreferencesLocation, ARelativeConfigHomeIsIgnored) {
    const QString home = dir.filePath("home");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(defaultPreferencesPath(), home + "/.config/Kelvane/Kelvane.json");
    makeSettingsPreferences()->setValue("KelvaneSamplingRate", "fast");
    EXPECT_TRUE(QFileInfo::exists(home + "/.config/Kelvane/Kelvane.json"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("relative"))) << "nothing under the current folder";

    qputenv("XDG_CONFIG_HOME", dir.filePath("xdg").toUtf8());
    EXPECT_EQ(defaultPreferencesPath(), dir.filePath("xdg") + "/Kelvane/Kelvane.json");
}

TEST_F(PreferencesLocation, WithoutHomePreferencesStayInMemoryAndStandardErrorSaysSo) {
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative-home"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        home ? qputenv("HOME", home) : qunsetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        const bool rootHadOne = QFileInfo::exists("/.config/Kelvane");
        std::unique_ptr<Preferences> prefs;
        const std::string err = standardErrorOf([&prefs] { prefs = makeSettingsPreferences(); });
        EXPECT_NE(err.find("HOME is not set"), std::string::npos) << err;
        EXPECT_NE(err.find("kept in memory"), std::string::npos) << err;
        KelvaneStore store(std::move(prefs), nullptr, KelvaneStore::Clock{}, false);
        store.setSamplingRate(SMCSamplingRate::fast);
        store.setMenuBarKeys({"TC0P"});
        EXPECT_EQ(store.samplingRate(), SMCSamplingRate::fast);
        EXPECT_EQ(store.menuBarKeys(), std::vector<std::string>{"TC0P"});
        if (!rootHadOne) {
            EXPECT_FALSE(QFileInfo::exists("/.config/Kelvane")) << "nothing written under /";
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
            << "nothing written under the current folder";
    }
}

// A lock left by a process killed before it wrote its pid: empty, held by nobody.
TEST_F(StorePreferences, AnEmptyLockLeftByADeadProcessCostsNothing) {
    writeFile(R"({"KelvaneSamplingRate":"medium"})");
    const QByteArray lock = QFile::encodeName(path() + ".lock");
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "left long ago" : "left a moment ago");
        const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (old) {
            const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, lock.constData(), times, 0), 0);
        }
        auto store = openStore();
        QElapsedTimer timer;
        timer.start();
        store->setSamplingRate(old ? SMCSamplingRate::fast : SMCSamplingRate::medium);
        // A hang check, not a speed goal: QSettings alone waits 30 s for the lock to age.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(readJsonFile(path()).value("KelvaneSamplingRate").toString(), old ? "fast" : "medium");
        EXPECT_FALSE(QFileInfo::exists(path() + ".lock"));
    }
}

// A lock that a live process holds is never taken from it, empty or not.
TEST_F(StorePreferences, ALiveLockIsWaitedFor) {
    writeFile(R"({"KelvaneSamplingRate":"medium"})");
    const QByteArray lock = QFile::encodeName(path() + ".lock");
    // Held as QLockFile holds it, between creating the file and writing its pid, and old.
    const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    std::atomic<bool> written{false};
    std::thread writer([this, &written] {
        auto prefs = makeSettingsPreferences(path());
        prefs->setValue("KelvaneSamplingRate", "fast");
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(written) << "the holder's lock was taken";
    EXPECT_TRUE(QFileInfo::exists(path() + ".lock"));
    // The holder finishes as QLockFile does: it removes its file, then lets go.
    ::unlink(lock.constData());
    ::close(fd);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(readJsonFile(path()).value("KelvaneSamplingRate").toString(), "fast");
}

// Standard error of this process, into a file for the duration.
class CapturedStandardError {
public:
    CapturedStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.filePath("err").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    QString text() {
        restore();
        QFile f(file_.filePath("err"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryDir file_;
    int saved_ = -1;
};

// Root writes read-only files: as root, `body` runs in a child process as nobody, on `folder`
// handed over to it; its failures fail this test.
void asAnUnprivilegedUser(const QString& folder, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    constexpr uid_t nobody = 65534;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    ASSERT_EQ(::lchown(folder.toLocal8Bit().constData(), nobody, nobody), 0);
    while (it.hasNext()) ASSERT_EQ(::lchown(it.next().toLocal8Bit().constData(), nobody, nobody), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody: status " << status;
}

// A file or folder that cannot be written, or a link to nowhere: the choices hold in memory, the
// problem is said once on standard error and stays in the store for the panel, and the changes
// reach the file as soon as it can be written again.
TEST_F(StorePreferences, ChoicesThatCannotBeSavedAreReportedKeptAndSavedLater) {
    asAnUnprivilegedUser(dir.path(), [this] { choicesThatCannotBeSaved(); });
}

void StorePreferences::choicesThatCannotBeSaved() {
    const QString folder = dir.filePath("Kelvane");
    const struct {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mend;
    } cases[] = {
        {"read-only file",
         [&] {
             writeFile(R"({"KelvaneSamplingRate":"medium"})");
             QFile::setPermissions(path(), QFile::ReadOwner);
         },
         [&] { QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner); }},
        {"read-only folder",
         [&] {
             writeFile(R"({"KelvaneSamplingRate":"medium"})");
             QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
         },
         [&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }},
        {"dangling symbolic link",
         [&] {
             QDir().mkpath(folder);
             QFile::link(dir.filePath("elsewhere/Kelvane.json"), path());
         },
         [&] { QDir().mkpath(dir.filePath("elsewhere")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(path());
        c.breakIt();
        CapturedStandardError err;
        auto store = openStore();
        int told = 0;
        QObject::connect(store.get(), &KelvaneStore::preferencesProblemChanged, [&told] { ++told; });
        store->setSamplingRate(SMCSamplingRate::fast);
        store->setManualPopoverHeight(800);
        EXPECT_FALSE(store->preferencesProblem().isEmpty());
        EXPECT_EQ(told, 1);
        EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
        EXPECT_FALSE(fileBytes().contains("fast"));

        c.mend();
        store->setDisplayMode(SMCWindowDisplayMode::dynamic);
        EXPECT_EQ(store->preferencesProblem(), "");
        EXPECT_EQ(told, 2);
        const QJsonObject saved = readJsonFile(path());
        EXPECT_EQ(saved.value("KelvaneSamplingRate").toString(), "fast");
        EXPECT_EQ(saved.value("KelvaneManualPopoverHeight").toDouble(), 800);
        EXPECT_EQ(saved.value("KelvaneWindowDisplayMode").toString(), "dynamic");
        store.reset();
        const QString said = err.text();
        EXPECT_EQ(said.count("cannot be saved"), 1) << said.toStdString();
        EXPECT_EQ(said.count("\n"), 2) << said.toStdString();  // and once that they are saved again
        QFile::remove(dir.filePath("elsewhere/Kelvane.json"));
    }
}

// A full disk (here: a file size limit, which fails writes as a full disk does): said, kept, and
// written once there is room; in a child process, so that the limit stays there.
TEST_F(StorePreferences, AFullDiskIsReportedAndTheChangeKept) {
    writeFile(R"({"KelvaneSamplingRate":"medium"})");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        {
            auto store = openStore();
            store->setSamplingRate(SMCSamplingRate::fast);
            EXPECT_TRUE(store->preferencesProblem().contains("disk full")) << store->preferencesProblem().toStdString();
            EXPECT_EQ(fileBytes(), R"({"KelvaneSamplingRate":"medium"})");
            limit.rlim_cur = was;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            store->setManualPopoverHeight(800);
            EXPECT_EQ(store->preferencesProblem(), "");
            EXPECT_EQ(readJsonFile(path()).value("KelvaneSamplingRate").toString(), "fast");
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// What still cannot be saved when the program ends is named, never dropped in silence.
TEST_F(StorePreferences, ChangesStillUnsavedAtQuitAreNamed) {
    writeFile(R"({"KelvaneSamplingRate":"medium"})");
    asAnUnprivilegedUser(dir.path(), [this] { unsavedAtQuit(); });
}

void StorePreferences::unsavedAtQuit() {
    QFile::setPermissions(path(), QFile::ReadOwner);
    CapturedStandardError err;
    {
        auto store = openStore();
        store->setSamplingRate(SMCSamplingRate::fast);
    }
    const QString said = err.text();
    EXPECT_TRUE(said.contains("quitting with preference changes (KelvaneSamplingRate) that could not be saved"))
        << said.toStdString();
    EXPECT_EQ(fileBytes(), R"({"KelvaneSamplingRate":"medium"})");
}

// Two writers on one file (a second program, another session of the same user): each change is
// applied to what the file holds at that moment, so neither loses the other's alerts or hidden keys.
TEST_F(StorePreferences, AWriteKeepsWhatAnotherWriterSavedInBetween) {
    writeFile(R"({"KelvaneAlerts":{"TC0P":{"above":80}},"KelvaneHiddenKeys":["FAN0","VIN0"]})");
    auto first = makeSettingsPreferences(path());
    auto second = makeSettingsPreferences(path());
    QVariantMap alerts = first->value("KelvaneAlerts").toMap();
    alerts.insert("TB0T", QVariantMap{{"below", 5}});
    first->setValue("KelvaneAlerts", alerts);
    first->setValue("KelvaneHiddenKeys", QStringList{"FAN0", "FAN1", "VIN0"});

    // The second knows nothing of those: it clears the alert both had and adds its own.
    QVariantMap its = second->value("KelvaneAlerts").toMap();
    its.remove("TC0P");
    its.insert("TA0P", QVariantMap{{"above", 50}});
    second->setValue("KelvaneAlerts", its);
    second->setValue("KelvaneHiddenKeys", QStringList{"FAN0"});
    second->setValue("KelvaneSamplingRate", "fast");

    const QJsonObject saved = readJsonFile(path());
    EXPECT_EQ(saved.value("KelvaneAlerts").toObject().keys(), (QStringList{"TA0P", "TB0T"}));
    EXPECT_EQ(saved.value("KelvaneHiddenKeys").toArray(), (QJsonArray{"FAN0", "FAN1"}));
    EXPECT_EQ(saved.value("KelvaneSamplingRate").toString(), "fast");
    // Removing the last alert of one writer leaves the other's.
    second->remove("KelvaneAlerts");
    EXPECT_EQ(readJsonFile(path()).value("KelvaneAlerts").toObject().keys(), (QStringList{"TB0T"}));
}

// A save killed mid-way leaves "Kelvane.json.XXXXXX": the next start clears what is surely such
// a file and keeps every other.
TEST_F(StorePreferences, LeftoverTemporaryFilesAreCleared) {
    writeFile(R"({"KelvaneSamplingRate":"fast"})");
    const QStringList names{"Kelvane.json.a8Kx2Q", "Kelvane.json.Zq91bT", "Kelvane.json.broken", "Kelvane.json.backup",
                            "Kelvane.json.0.1.0"};
    for (const QString& name : names) {
        QFile f(dir.filePath("Kelvane/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const QString& name : names.mid(1)) {
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.filePath("Kelvane/" + name).toLocal8Bit().constData(), old, 0), 0);
    }
    auto store = openStore();
    EXPECT_EQ(QDir(dir.filePath("Kelvane")).entryList(QDir::Files, QDir::Name),
              (QStringList{"Kelvane.json", "Kelvane.json.0.1.0", "Kelvane.json.a8Kx2Q", "Kelvane.json.backup",
                           "Kelvane.json.broken"}))
        << "only the old one of surely ours goes";
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
}

}  // namespace
}  // namespace kelvane::test
