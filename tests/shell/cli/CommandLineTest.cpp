// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the parser's table, then the real binary on the sample machines.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "shell/CommandLine.h"
#include "shell/SnapshotRun.h"
#include "store/KelvaneStore.h"
#include "tests/bridge/TestSMC.h"

namespace kelvane {
namespace {

using Mode = CommandLineOptions::Mode;

struct ParseCase {
    std::vector<std::string> arguments;
    std::optional<Mode> mode;  // none: an error
    std::optional<std::string> dump;
    const char* error;
};

TEST(CommandLine, ParsesItsOptions) {
    const ParseCase cases[] = {
        {{}, Mode::tray, std::nullopt, ""},
        {{"--snapshot"}, Mode::snapshot, std::nullopt, ""},
        {{"--dump-smc", "--smc-dump", "a b.smcdump"}, Mode::dumpSMC, "a b.smcdump", ""},
        {{"--smc-dump=x.txt", "--snapshot"}, Mode::snapshot, "x.txt", ""},
        {{"--smc-dump", "x"}, Mode::tray, "x", ""},
        {{"--snapshot", "--snapshot"}, Mode::snapshot, std::nullopt, ""},
        {{"--snapshot", "--help"}, Mode::help, std::nullopt, ""},
        {{"--version", "--snapshot"}, Mode::version, std::nullopt, ""},
        {{"-h"}, Mode::help, std::nullopt, ""},
        {{"--snapshot", "--dump-smc"}, std::nullopt, std::nullopt, "--snapshot and --dump-smc cannot be combined"},
        {{"--smc-dump"}, std::nullopt, std::nullopt, "option '--smc-dump' needs a FILE"},
        {{"--smc-dump="}, std::nullopt, std::nullopt, "option '--smc-dump' needs a FILE"},
        {{"--smc-dump", "a", "--smc-dump", "b"}, std::nullopt, std::nullopt, "option '--smc-dump' given twice"},
        {{"--snapshots"}, std::nullopt, std::nullopt, "unknown option '--snapshots'"},
        {{"-platform"}, std::nullopt, std::nullopt, "unknown option '-platform'"},
        {{"file.smcdump"}, std::nullopt, std::nullopt, "unexpected argument 'file.smcdump'"},
        {{"--help", "--bogus"}, std::nullopt, std::nullopt, "unknown option '--bogus'"},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) {
            joined += "[" + a + "]";
        }
        SCOPED_TRACE(joined);
        const ParsedCommandLine parsed = parseCommandLine(c.arguments);
        ASSERT_EQ(parsed.options.has_value(), c.mode.has_value()) << parsed.error;
        if (parsed.options) {
            EXPECT_EQ(parsed.options->mode, *c.mode);
            EXPECT_EQ(parsed.options->smcDump, c.dump);
        } else {
            EXPECT_EQ(parsed.error, c.error);
        }
    }
}

struct SnapshotOptionCase {
    std::vector<std::string> arguments;
    SnapshotFormat format;
    std::optional<std::string> output;
    const char* error;  // empty: parses
};

TEST(CommandLine, ParsesTheSnapshotsFormatAndOutput) {
    const SnapshotOptionCase cases[] = {
        {{"--snapshot"}, SnapshotFormat::text, std::nullopt, ""},
        {{"--snapshot", "--format", "json"}, SnapshotFormat::json, std::nullopt, ""},
        {{"--format=openmetrics", "--snapshot"}, SnapshotFormat::openMetrics, std::nullopt, ""},
        {{"--snapshot", "--format", "text", "--output", "a b.txt"}, SnapshotFormat::text, "a b.txt", ""},
        {{"--output=x.prom", "--snapshot", "--format=openmetrics"}, SnapshotFormat::openMetrics, "x.prom", ""},
        {{"--format", "json", "--help"}, SnapshotFormat::json, std::nullopt, ""},
        {{"--snapshot", "--format"}, {}, {}, "option '--format' needs text, json or openmetrics"},
        {{"--snapshot", "--format="}, {}, {}, "option '--format' needs text, json or openmetrics"},
        {{"--snapshot", "--format", "xml"}, {}, {}, "unknown format 'xml' (text, json or openmetrics)"},
        {{"--snapshot", "--format", "JSON"}, {}, {}, "unknown format 'JSON' (text, json or openmetrics)"},
        {{"--snapshot", "--format", "\x1b[2J"}, {}, {}, "unknown format '\\x1b[2J' (text, json or openmetrics)"},
        {{"--snapshot", "--format=json", "--format", "json"}, {}, {}, "option '--format' given twice"},
        {{"--snapshot", "--output"}, {}, {}, "option '--output' needs a FILE"},
        {{"--snapshot", "--output="}, {}, {}, "option '--output' needs a FILE"},
        {{"--snapshot", "--output", "a", "--output", "b"}, {}, {}, "option '--output' given twice"},
        {{"--format", "json"}, {}, {}, "option '--format' needs --snapshot"},
        {{"--output", "f", "--smc-dump", "x"}, {}, {}, "option '--output' needs --snapshot"},
        {{"--dump-smc", "--output", "f"}, {}, {}, "option '--output' needs --snapshot"},
        {{"--snapshot", "--formats", "json"}, {}, {}, "unknown option '--formats'"},
    };
    for (const SnapshotOptionCase& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) {
            joined += "[" + a + "]";
        }
        SCOPED_TRACE(joined);
        const ParsedCommandLine parsed = parseCommandLine(c.arguments);
        ASSERT_EQ(parsed.options.has_value(), std::string_view(c.error).empty()) << parsed.error;
        if (parsed.options) {
            EXPECT_EQ(parsed.options->format, c.format);
            EXPECT_EQ(parsed.options->output, c.output);
        } else {
            EXPECT_EQ(parsed.error, c.error);
        }
    }
}

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The binary, without a display, with HOME and the config directory in `home`.
class Kelvane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(home.filePath(".config/Kelvane"));
        QFile prefs(prefsPath());
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        // Pins and hidden keys of no sample machine: a store on this file would drop them.
        prefs.write(savedPreferences);
    }

    QString prefsPath() const { return home.filePath(".config/Kelvane/Kelvane.json"); }

    ProcessRun run(const QStringList& arguments, const QString& outputFile = {}, const QString& inputFile = {},
                   int timeoutMs = 60000, const QMap<QString, QString>& extraEnvironment = {}, QString binary = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"}) {
            env.remove(name);
        }
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        process.setProcessEnvironment(env);
        if (!outputFile.isEmpty()) {
            process.setStandardOutputFile(outputFile);
        }
        if (!inputFile.isEmpty()) {
            process.setStandardInputFile(inputFile);
        }
        process.start(binary.isEmpty() ? qEnvironmentVariable("KELVANE_BINARY") : binary, arguments);
        ProcessRun result;
        if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "kelvane did not finish normally: " << arguments.join(' ').toStdString();
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        return result;
    }

    static QStringList samples() {
        QStringList files;
        QDirIterator it(qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/resources/samples", {"*.smcdump"});
        while (it.hasNext()) {
            files << it.next();
        }
        files.sort();
        return files;
    }

    // The snapshot without its time stamp line.
    static std::string withoutTimeStamp(const std::string& snapshot) {
        const auto start = snapshot.find("\nGenerated: ");
        if (start == std::string::npos) {
            ADD_FAILURE() << "no time stamp in " << snapshot;
            return snapshot;
        }
        const auto end = snapshot.find('\n', start + 1);
        return snapshot.substr(0, start) + snapshot.substr(end);
    }

    void expectPreferencesUntouched() {
        QFile prefs(prefsPath());
        ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
        EXPECT_EQ(prefs.readAll(), savedPreferences);
        EXPECT_EQ(QDir(home.filePath(".config/Kelvane")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"Kelvane.json"});
    }

    QTemporaryDir home;
    const QByteArray savedPreferences =
        R"({"KelvaneMenuBarKeys": ["XXXX", "YYYY"], "KelvaneMenuBarKey": "XXXX", "KelvaneHiddenKeys": ["ZZZZ"]})";
};

TEST_F(Kelvane, HelpAndVersion) {
    const ProcessRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, commandLineHelp());
    EXPECT_EQ(help.err, "");
    const ProcessRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "kelvane 0.1.0\n");
}

TEST_F(Kelvane, ErrorsGoToStandardErrorWithExitCodeTwo) {
    QFile broken(home.filePath("broken.smcdump"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(
        "# a key line with bad bytes\n"
        "  TC0P  [sp78]  45.5  (bytes 2d 8g)\n");
    broken.close();
    const struct {
        QStringList arguments;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "kelvane: unknown option '--bogus'\n"},
        {{"--snapshot", "--dump-smc"}, "kelvane: --snapshot and --dump-smc cannot be combined\n"},
        {{"--snapshot", "--smc-dump"}, "kelvane: option '--smc-dump' needs a FILE\n"},
        {{"--snapshot", "--smc-dump", broken.fileName()}, "kelvane: " + broken.fileName().toStdString() + ":2: "},
        {{"--dump-smc", "--smc-dump", broken.fileName()}, "kelvane: " + broken.fileName().toStdString() + ":2: "},
        {{"--smc-dump", broken.fileName()}, "kelvane: " + broken.fileName().toStdString() + ":2: "},
        {{"--snapshot", "--smc-dump", home.filePath("missing.smcdump")},
         "kelvane: " + home.filePath("missing.smcdump").toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    }
    expectPreferencesUntouched();
}

// Hostile dumps: a FIFO nobody writes, a flood of a line with terminal commands
// and a NUL. Each ends at once with a short message that is safe on a terminal.
TEST_F(Kelvane, DumpsThatWouldHangOrFloodEndWithAShortMessage) {
    const QString fifo = home.filePath("pipe.smcdump");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile flood(home.filePath("flood.smcdump"));
    ASSERT_TRUE(flood.open(QIODevice::WriteOnly));
    flood.write("TC0P  [sp78]  (bytes 2d 80)\n[TC0D] type [sp78] 73703738 len [ 2] attr [C0] -> \x1b[2J\x1b]0;x\x07");
    flood.write(QByteArray(20 << 20, 'Z'));
    flood.write(QByteArray("\0end\n", 5));
    flood.close();
    const struct {
        QStringList arguments;
        std::string message;
    } cases[] = {
        {{"--snapshot", "--smc-dump", fifo}, "kelvane: " + fifo.toStdString() + ": is a FIFO, not a dump file\n"},
        {{"--dump-smc", "--smc-dump", fifo}, "kelvane: " + fifo.toStdString() + ": is a FIFO, not a dump file\n"},
        {{"--snapshot", "--smc-dump", flood.fileName()},
         "kelvane: " + flood.fileName().toStdString() + ":2: bad hexadecimal data \"\\x1b[2J\\x1b]0;x\\x07" +
             std::string(70, 'Z') + "\"...\n"},
        {{"--snapshot", "--smc-dump", "/dev/zero"}, "kelvane: /dev/zero: is a device, not a dump file\n"},
        {{"--\x1b[2J"}, "kelvane: unknown option '--\\x1b[2J'\nTry 'kelvane --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessRun r = run(c.arguments, {}, {}, 10000);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    expectPreferencesUntouched();
}

TEST_F(Kelvane, ADumpFromStandardInput) {
    const QString sample = samples().front();
    const ProcessRun named = run({"--snapshot", "--smc-dump", sample});
    const ProcessRun piped = run({"--snapshot", "--smc-dump", "-"}, {}, sample);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(withoutTimeStamp(piped.out), withoutTimeStamp(named.out));
}

TEST_F(Kelvane, SnapshotOfEachSamplePrintsTheStoresTextAndLeavesPreferencesAlone) {
    ASSERT_GE(samples().size(), 3) << "resources/samples";
    for (const QString& sample : samples()) {
        SCOPED_TRACE(sample.toStdString());
        const ProcessRun first = run({"--snapshot", "--smc-dump", sample});
        const ProcessRun second = run({"--smc-dump", sample, "--snapshot"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.err, "");
        ASSERT_TRUE(first.out.ends_with("\n"));
        EXPECT_TRUE(first.out.starts_with("Kelvane snapshot\nGenerated: 20")) << first.out;
        EXPECT_EQ(withoutTimeStamp(first.out), withoutTimeStamp(second.out)) << "the same from run to run";

        // Exactly the store's own snapshot of that machine, and one line feed.
        const DumpLoadResult dump = loadDump(sample.toStdString());
        ASSERT_TRUE(dump) << dump.error.text();
        const test::ScopedSMC machine(makeReplayedService(*dump.dump), makeReplayedRegistry(*dump.dump));
        KelvaneStore store(makeMemoryPreferences(), nullptr, {}, false);
        QEventLoop loop;
        QObject::connect(&store, &KelvaneStore::refreshCompleted, &loop, &QEventLoop::quit);
        store.refresh(true);
        loop.exec();
        ASSERT_GT(store.readings().size(), 5u);
        EXPECT_EQ(withoutTimeStamp(first.out), withoutTimeStamp(store.exportText().toStdString() + "\n"));
    }
    expectPreferencesUntouched();
}

TEST_F(Kelvane, DumpOfAReplayedMachineReadsBackToTheSameSnapshot) {
    for (const QString& sample : samples()) {
        SCOPED_TRACE(sample.toStdString());
        const QString written = home.filePath(QFileInfo(sample).baseName() + ".written.smcdump");
        const ProcessRun dump = run({"--dump-smc", "--smc-dump", sample}, written);
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(dump.err, "");
        const ProcessRun original = run({"--snapshot", "--smc-dump", sample});
        const ProcessRun replayed = run({"--snapshot", "--smc-dump", written});
        ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
        EXPECT_EQ(withoutTimeStamp(replayed.out), withoutTimeStamp(original.out));
        QFile::remove(written);
    }
    expectPreferencesUntouched();
}

TEST_F(Kelvane, CommandLineModesLoadNothingOfTheGui) {
    const QString sample = samples().value(0);
    ASSERT_FALSE(sample.isEmpty());
    const QMap<QString, QString> traceLoads{{"LD_DEBUG", "files"}};
    // German orders plain keys as English does: its snapshot needs no Qt either.
    const QMap<QString, QString> german{{"LD_DEBUG", "files"}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}};
    for (const auto& [arguments, environment] : std::vector<std::pair<QStringList, QMap<QString, QString>>>{
             {{"--version"}, traceLoads},
             {{"--help"}, traceLoads},
             {{"--snapshot", "--smc-dump", sample}, traceLoads},
             {{"--snapshot", "--smc-dump", sample}, german},
             {{"--dump-smc", "--smc-dump", sample}, traceLoads}}) {
        SCOPED_TRACE((arguments.join(' ') + " LANG=" + environment.value("LANG")).toStdString());
        const ProcessRun r = run(arguments, {}, {}, 60000, environment);
        EXPECT_EQ(r.exitCode, 0);
        if (r.err.find("libsensors") == std::string::npos) {
            GTEST_SKIP() << "the dynamic loader does not trace its loads here";
        }
        // Not even Qt Core: the program opens kelvane-cli.so only for what needs Qt.
        for (const char* gui :
             {"libQt6Core", "kelvane-cli", "libicu", "libQt6Gui", "libQt6Widgets", "libQt6Qml", "libQt6Quick",
              "libQt6DBus", "libQt6Svg", "kelvane-tray", "kelvane-panel", "libX11", "libxcb", "libGL"}) {
            EXPECT_EQ(r.err.find(gui), std::string::npos) << gui << " was loaded";
        }
    }
}

TEST_F(Kelvane, TrayWithoutItsModuleSaysSo) {
    // A program copied away from its modules: a clear message, never a crash.
    const QString lone = home.filePath("kelvane");
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KELVANE_BINARY"), lone));
    const ProcessRun r = run({}, {}, {}, 60000, {}, lone);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("kelvane: cannot start the tray: kelvane-tray.so is not installed in ")) << r.err;
    EXPECT_EQ(run({"--version"}, {}, {}, 60000, {}, lone).exitCode, 0);
    QFile::remove(lone);
    expectPreferencesUntouched();
}

TEST_F(Kelvane, ThisMachineWithoutADisplay) {
    // Whatever this machine has (an SMC, hwmon sensors or neither), a snapshot is printed.
    const ProcessRun r = run({"--snapshot"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Kelvane snapshot\n")) << r.out;
    // A dump only when there is a machine to write, and then one that reads back.
    const ProcessRun dump = run({"--dump-smc"});
    if (dump.exitCode == 0) {
        EXPECT_TRUE(dump.out.starts_with("# written by kelvane 0.1.0 --dump-smc\n")) << dump.out;
        const DumpLoadResult back = parseDump(dump.out, "dump");
        EXPECT_TRUE(back) << back.error.text();
    } else {
        EXPECT_EQ(dump.exitCode, 2);
        EXPECT_EQ(dump.err,
                  "kelvane: this machine has no SMC, so there is nothing to dump; --snapshot shows its sensors\n");
        EXPECT_EQ(dump.out, "");
    }
    expectPreferencesUntouched();
}

TEST(DumpOfThisMachine, IsWrittenOnlyWhenItReadsBackAsTheSameMachine) {
    // No SMC: a registry alone is a machine; nothing at all is an error.
    test::ScopedSMC machine(std::make_shared<NoSMCService>());
    const DumpLoadResult registryOnly = parseDump("+-o AppleSMC  <class AppleSMC>\n  {\n    \"fan\" = 2\n  }\n", "r");
    ASSERT_TRUE(registryOnly) << registryOnly.error.text();
    const std::shared_ptr<Registry> registry = makeReplayedRegistry(*registryOnly.dump);
    const WrittenDump withRegistry = dumpOfThisMachine(registry.get(), "a note");
    EXPECT_EQ(withRegistry.error, "");
    const DumpLoadResult back = parseDump(withRegistry.text, "back");
    ASSERT_TRUE(back) << back.error.text() << "\n" << withRegistry.text;
    EXPECT_EQ(writeDump(makeReplayedRegistry(*back.dump).get(), "a note"), withRegistry.text);
    const std::shared_ptr<Registry> empty = makeReplayedRegistry(SMCDump{});
    for (Registry* none : {static_cast<Registry*>(nullptr), empty.get()}) {
        const WrittenDump nothing = dumpOfThisMachine(none, "a note");
        EXPECT_EQ(nothing.error, "this machine has no SMC, so there is nothing to dump; --snapshot shows its sensors");
        EXPECT_EQ(nothing.text, "");
    }

    // An SMC: its dump, which reads back.
    const DumpLoadResult sample =
        loadDump(qEnvironmentVariable("KELVANE_SOURCE_DIR").toStdString() + "/resources/samples/intel-mac.smcdump");
    ASSERT_TRUE(sample) << sample.error.text();
    machine.use(makeReplayedService(*sample.dump));
    const WrittenDump smc = dumpOfThisMachine(nullptr, "a note");
    EXPECT_EQ(smc.error, "");
    EXPECT_TRUE(parseDump(smc.text, "smc")) << smc.text.substr(0, 200);
    SMCBridge::close();
}

// Started where there is no display (over SSH, from a service): one line naming what works in
// a terminal and the usage error's exit code, never Qt's abort; the preferences stay as they were.
TEST_F(Kelvane, WithoutADisplayTheTrayPointsToTheSnapshot) {
    for (const QMap<QString, QString>& environment :
         {QMap<QString, QString>{}, QMap<QString, QString>{{"DISPLAY", ":97"}},
          QMap<QString, QString>{{"QT_QPA_PLATFORM", "xcb"}}}) {
        SCOPED_TRACE(environment.value("DISPLAY", "no DISPLAY").toStdString());
        const ProcessRun r = run({}, {}, {}, 60000, environment);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("'kelvane --snapshot'"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    QFile prefs(prefsPath());
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_EQ(prefs.readAll(), savedPreferences);
}

// The machine's own readings count every processor this process may run on, as `nproc` does,
// and come with a hint that no sensor answered.
TEST_F(Kelvane, ActiveCoresAreTheProcessorsOfTheMachine) {
    const ProcessRun snapshot = run({"--snapshot", "--format", "json"});
    ASSERT_EQ(snapshot.exitCode, 0) << snapshot.err;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(snapshot.out)).object();
    std::optional<double> ncor;
    for (const QJsonValue reading : object.value("readings").toArray()) {
        if (reading.toObject().value("key").toString() == "NCOR") ncor = reading.toObject().value("value").toDouble();
    }
    if (!ncor) GTEST_SKIP() << "this machine's hardware answers, so its own readings are not shown";
    // Only the system's readings: a hint on what to load, as `sensors` gives one.
    EXPECT_NE(snapshot.err.find("sensors-detect"), std::string::npos) << snapshot.err;
    EXPECT_EQ(std::count(snapshot.err.begin(), snapshot.err.end(), '\n'), 1) << snapshot.err;
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(*ncor, CPU_COUNT(&set));
}

// The processor count is the machine's (what `nproc` says), not that of a thread the pass was
// confined to, and the pass leaves the waiting thread's processors as they were; a long pass
// sees the same count as a short one.
TEST(SnapshotPass, CountsTheProcessorsOfTheProcess) {
    const auto processors = [] {
        cpu_set_t set;
        return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    };
    struct Probe : ReadingSource {
        std::function<int()> count;
        std::chrono::milliseconds work{0};
        int atStart = 0, later = 0;
        SourcePass read(const std::set<std::string>*) override {
            atStart = count();
            std::this_thread::sleep_for(work);
            later = count();
            return {{SMCReading{"TC0P", "Probe", SMCCategory::cpu, "hwmon", "40", 40, "\u00B0C", "40000"}}, {}};
        }
    };
    const test::ScopedSMC machine(std::make_shared<NoSMCService>());
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    for (const auto work : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
        SCOPED_TRACE(work.count());
        auto probe = std::make_shared<Probe>();
        probe->count = processors;
        probe->work = work;
        const std::optional<SMCLoadResult> result = snapshotPass(ReadingSources{{probe}});
        ASSERT_TRUE(result);
        EXPECT_EQ(probe->atStart, CPU_COUNT(&before));
        EXPECT_EQ(probe->later, CPU_COUNT(&before));
        cpu_set_t after;
        ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
    }
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
