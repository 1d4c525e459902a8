#include "LoginItemManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "shell/ApplicationFramework.h"

namespace kelvane::LoginItemManager {

namespace {

QString configHome() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString programPath() {
    // An AppImage runs from a mount that changes every start; its own file does not.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty() && QFileInfo(appImage).isFile()) return appImage;
    return QCoreApplication::applicationFilePath();
}

// Whether the [Desktop Entry] group says Hidden=true.
bool isHiddenEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).trimmed() == QStringLiteral("Hidden")) return line.mid(eq + 1).trimmed() == "true";
    }
    return false;
}

bool registerEntry() {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Kelvane\n"
        << "Comment=Sensor readings in the tray\n"
        << "Exec=" << execLine(programPath()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

bool unregisterEntry() { return QFile::remove(entryPath()); }

}  // namespace

QString entryPath() { return configHome() + QStringLiteral("/autostart/kelvane.desktop"); }

bool isEnabled() {
    const QString path = entryPath();
    return QFileInfo(path).isFile() && !isHiddenEntry(path);
}

bool setEnabled(bool enabled, ApplicationFramework& framework) {
    const bool current = isEnabled();
    bool succeeded = true;
    if (enabled && !current) {
        succeeded = registerEntry();
    } else if (!enabled && current) {
        succeeded = unregisterEntry();
    }
    if (!succeeded) framework.beep();
    return isEnabled();
}

QString execLine(const QString& program) {
    // Exec quoting: an argument with reserved characters goes in double quotes,
    // with ", `, $ and \ escaped; then the value itself escapes backslashes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = program.isEmpty();
    for (QChar c : program) needsQuotes = needsQuotes || reserved.contains(c);
    QString arg = program;
    if (needsQuotes) {
        QString quoted;
        for (QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        arg = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A line break in the path must not start a line of its own in the file.
    arg.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    arg.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    // A literal percent sign is written twice (field codes).
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return arg;
}

}  // namespace kelvane::LoginItemManager
