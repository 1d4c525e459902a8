// SPDX-License-Identifier: GPL-3.0-or-later
// The kelvane binary's machine-readable snapshots: --format, --output written atomically,
// OpenMetrics checked by promtool and served by the real Prometheus node exporter.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

namespace {

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

QString sample(const char* name) {
    return qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/resources/samples/" + QString::fromUtf8(name);
}

// A program run to its end, with a umask of our choosing and an empty home.
ProcessRun run(const QString& program, const QStringList& arguments, const QString& home, mode_t mask = 022,
               const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([mask] { ::umask(mask); });
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    ProcessRun result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not finish normally";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

ProcessRun kelvane(const QStringList& arguments, const QString& home, mode_t mask = 022) {
    return run(qEnvironmentVariable("KELVANE_BINARY"), arguments, home, mask);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Samples of an exposition, "name{labels}" -> value; comments left out.
std::map<std::string, double> samplesOf(const std::string& exposition, const std::string& prefix) {
    std::map<std::string, double> samples;
    std::istringstream in(exposition);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || !line.starts_with(prefix)) continue;
        const auto space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

std::string withoutTimeStampLines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (!line.starts_with("Generated: ") && !line.starts_with("kelvane_snapshot_timestamp_seconds ") &&
            line.find("\"generated\":") == std::string::npos)
            out += line + "\n";
    }
    return out;
}

class SnapshotOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir;
};

TEST_F(SnapshotOutput, EachFormatOfEachSample) {
    for (const char* name : {"intel-mac.smcdump", "apple-silicon.smcdump", "emulator.smcdump"}) {
        SCOPED_TRACE(name);
        const ProcessRun text = kelvane({"--snapshot", "--smc-dump", sample(name)}, dir.path());
        const ProcessRun json = kelvane({"--snapshot", "--format", "json", "--smc-dump", sample(name)}, dir.path());
        ASSERT_EQ(text.exitCode, 0) << text.err;
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_EQ(json.err, "");

        // JSON: the same readings as the text, in the same order.
        QJsonParseError error;
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
        std::string keysOfText;
        std::istringstream lines(text.out);
        std::string line;
        for (int i = 0; std::getline(lines, line); ++i) {
            if (i >= 4) keysOfText += line.substr(0, line.find('\t')) + " ";
        }
        std::string keysOfJSON;
        for (const QJsonValue& r : root["readings"].toArray())
            keysOfJSON += r.toObject()["key"].toString().toStdString() + " ";
        EXPECT_EQ(keysOfJSON, keysOfText);
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                        .match(root["generated"].toString())
                        .hasMatch())
            << root["generated"].toString().toStdString();

        // OpenMetrics: what promtool accepts.
        const ProcessRun metrics =
            kelvane({"--snapshot", "--format=openmetrics", "--smc-dump", sample(name)}, dir.path());
        ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
        EXPECT_FALSE(samplesOf(metrics.out, "kelvane_temperature_celsius").empty());
        const QString promtool = QStandardPaths::findExecutable("promtool");
        if (promtool.isEmpty()) {
            ADD_FAILURE() << "promtool (package prometheus) is missing";
            continue;
        }
        const ProcessRun check =
            run(promtool, {"check", "metrics"}, dir.path(), 022, QByteArray::fromStdString(metrics.out));
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err << metrics.out;
        EXPECT_EQ(check.out + check.err, "") << metrics.out;
    }
}

TEST_F(SnapshotOutput, OutputReplacesTheFileInOneRename) {
    const QString target = path("kelvane.prom");
    for (const char* format : {"text", "json", "openmetrics"}) {
        SCOPED_TRACE(format);
        const ProcessRun printed =
            kelvane({"--snapshot", "--format", format, "--smc-dump", sample("intel-mac.smcdump")}, dir.path());
        const ProcessRun written =
            kelvane({"--snapshot", "--format", format, "--output", target, "--smc-dump", sample("intel-mac.smcdump")},
                    dir.path());
        ASSERT_EQ(written.exitCode, 0) << written.err;
        EXPECT_EQ(written.out, "");
        EXPECT_EQ(written.err, "");
        EXPECT_EQ(withoutTimeStampLines(contents(target).toStdString()), withoutTimeStampLines(printed.out));
    }
    EXPECT_EQ(entries(), QStringList{"kelvane.prom"}) << "no temporary file is left";

    // A reader that holds the old file keeps all of it; the name moves to a new, whole file.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    struct stat before {};
    ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &before), 0);
    const QByteArray oldText = contents(target);
    ASSERT_EQ(kelvane({"--snapshot", "--format", "json", "--output", target, "--smc-dump", sample("emulator.smcdump")},
                      dir.path())
                  .exitCode,
              0);
    struct stat after {};
    ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(old.readAll(), oldText);
    EXPECT_TRUE(contents(target).startsWith("{\"generated\":"));
}

TEST_F(SnapshotOutput, ModesFollowTheUmaskOrTheFileBeingReplaced) {
    const QString fresh = path("fresh.prom");
    ASSERT_EQ(
        kelvane({"--snapshot", "--output", fresh, "--smc-dump", sample("intel-mac.smcdump")}, dir.path(), 027).exitCode,
        0);
    EXPECT_EQ(QFileInfo(fresh).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    // A node exporter running as another user must be able to read what root writes.
    const QString shared = path("shared.prom");
    ASSERT_EQ(kelvane({"--snapshot", "--output", shared, "--smc-dump", sample("intel-mac.smcdump")}, dir.path(), 022)
                  .exitCode,
              0);
    EXPECT_TRUE(QFileInfo(shared).permissions() & QFile::ReadOther);

    ASSERT_TRUE(
        QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    ASSERT_EQ(
        kelvane({"--snapshot", "--output", fresh, "--smc-dump", sample("emulator.smcdump")}, dir.path(), 0).exitCode,
        0);
    EXPECT_EQ(QFileInfo(fresh).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A link at the name is replaced by the file; what it pointed at (any file of root's, were
    // the folder another user's) is never touched.
    ASSERT_TRUE(QDir().mkdir(path("real")));
    {
        QFile target(path("real/target.prom"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("precious\n");
    }
    ASSERT_TRUE(QFile::link("real/target.prom", path("link.prom")));
    ASSERT_EQ(
        kelvane({"--snapshot", "--output", path("link.prom"), "--smc-dump", sample("intel-mac.smcdump")}, dir.path())
            .exitCode,
        0);
    EXPECT_FALSE(QFileInfo(path("link.prom")).isSymLink());
    EXPECT_TRUE(contents(path("link.prom")).startsWith("Kelvane snapshot\n"));
    EXPECT_EQ(contents(path("real/target.prom")), "precious\n");
    EXPECT_EQ(QDir(path("real")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"target.prom"});
}

// Every name the file system takes (up to 255 bytes) can be written, and a temporary file left
// by a writer killed mid-way is cleared by the next one.
TEST_F(SnapshotOutput, LongNamesAndLeftovers) {
    for (const int length : {241, 242, 250, 255}) {
        SCOPED_TRACE(length);
        const QString name = QString(length - 5, 'k') + ".prom";
        const ProcessRun r =
            kelvane({"--snapshot", "--output", path(name), "--smc-dump", sample("intel-mac.smcdump")}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contents(path(name)).startsWith("Kelvane snapshot\n"));
        QFile::remove(path(name));
    }
    const QString stale = path(".kelvane-0badf00d.tmp"), fresh = path(".kelvane-00c0ffee.tmp");
    for (const QString& p : {stale, fresh}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.toLocal8Bit().constData(), old, 0), 0);
    ASSERT_EQ(
        kelvane({"--snapshot", "--output", path("kelvane.prom"), "--smc-dump", sample("intel-mac.smcdump")}, dir.path())
            .exitCode,
        0);
    EXPECT_EQ(entries(), (QStringList{".kelvane-00c0ffee.tmp", "kelvane.prom"}))
        << "a writer at work beside keeps its file";
}

TEST_F(SnapshotOutput, AnOutputThatCannotBeWrittenIsAnError) {
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    ASSERT_EQ(::mkfifo(path("fifo").toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("fi\x1b[2Jfo").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(path("shared")));
    ASSERT_TRUE(QFile::setPermissions(path("shared"), QFile::permissions(path("shared")) | QFile::WriteGroup));
    const struct {
        QString output;
        std::string message;
    } cases[] = {
        {path("missing/kelvane.prom"),
         "kelvane: cannot write '" + path("missing/kelvane.prom").toStdString() + "': No such file or directory\n"},
        {path("folder"), "kelvane: cannot write '" + path("folder").toStdString() + "': Is a directory\n"},
        // Never replaced by a file (as /dev/null would be, for root).
        {path("fifo"), "kelvane: cannot write '" + path("fifo").toStdString() + "': not a regular file\n"},
        // A name from a script is shown, never sent to the terminal.
        {path("fi\x1b[2Jfo"),
         "kelvane: cannot write '" + path("fi").toStdString() + "\\x1b[2Jfo': not a regular file\n"},
        // Another user could put a link there between our look and our rename.
        {path("shared/kelvane.prom"), "kelvane: cannot write '" + path("shared/kelvane.prom").toStdString() +
                                          "': its folder may be written by other users\n"},
    };
    for (const auto& c : cases) {
        const ProcessRun r =
            kelvane({"--snapshot", "--output", c.output, "--smc-dump", sample("intel-mac.smcdump")}, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(entries(), (QStringList{"fi\x1b[2Jfo", "fifo", "folder", "shared"}));
    EXPECT_TRUE(QDir(path("shared")).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
    EXPECT_FALSE(QFileInfo(path("fifo")).isFile());
    EXPECT_TRUE(QDir(path("folder")).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

// The node exporter on a free loopback port, its textfile collector on `folder`.
class NodeExporter {
public:
    explicit NodeExporter(const QString& folder) {
        const QString program = QStandardPaths::findExecutable("prometheus-node-exporter");
        if (program.isEmpty()) return;
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) continue;
            const quint16 candidate = probe.serverPort();
            probe.close();
            process.start(program, {"--web.listen-address=127.0.0.1:" + QString::number(candidate),
                                    "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + folder});
            if (!process.waitForStarted()) continue;
            // Serving once /metrics answers; gone again when the port was taken meanwhile.
            for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
                if (!get(candidate).empty()) {
                    port = candidate;
                    break;
                }
                QThread::msleep(50);
            }
            if (port == 0) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
    ~NodeExporter() {
        process.kill();
        process.waitForFinished();
    }
    static bool installed() { return !QStandardPaths::findExecutable("prometheus-node-exporter").isEmpty(); }
    std::string metrics() const { return port ? get(port) : std::string(); }
    quint16 port = 0;
    QProcess process;

private:
    static std::string get(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(1000)) return {};
        socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray response;
        while (socket.waitForReadyRead(5000)) response += socket.readAll();
        response += socket.readAll();
        if (!response.startsWith("HTTP/1.0 200") && !response.startsWith("HTTP/1.1 200")) return {};
        const qsizetype body = response.indexOf("\r\n\r\n");
        return body < 0 ? std::string() : response.mid(body + 4).toStdString();
    }
};

TEST_F(SnapshotOutput, TheNodeExporterServesTheReadingsWithTheirValues) {
    if (!NodeExporter::installed()) GTEST_SKIP() << "prometheus-node-exporter is not installed";
    const QString file = path("kelvane.prom");
    ASSERT_EQ(
        kelvane({"--snapshot", "--format", "openmetrics", "--output", file, "--smc-dump", sample("intel-mac.smcdump")},
                dir.path())
            .exitCode,
        0);
    NodeExporter exporter(dir.path());
    ASSERT_NE(exporter.port, 0) << "the node exporter did not start: "
                                << exporter.process.readAllStandardError().toStdString();
    const std::string served = exporter.metrics();

    EXPECT_EQ(samplesOf(served, "node_textfile_scrape_error")["node_textfile_scrape_error"], 0) << served;
    const std::map<std::string, double> written = samplesOf(contents(file).toStdString(), "kelvane_");
    const std::map<std::string, double> seen = samplesOf(served, "kelvane_");
    EXPECT_GT(written.size(), 40u);
    EXPECT_EQ(seen, written);
    EXPECT_EQ(seen.at("kelvane_temperature_celsius{key=\"TC0P\",name=\"CPU Proximity\",section=\"cpu\"}"), 54.25);
    EXPECT_EQ(seen.at("kelvane_fan_speed_rpm{key=\"F0Ac\",name=\"Fan 0\",section=\"fans\"}"), 2162);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
