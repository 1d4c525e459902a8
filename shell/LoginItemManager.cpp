// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoginItemManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "shell/ApplicationFramework.h"
#include "store/Preferences.h"

namespace kelvane::LoginItemManager {

namespace {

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
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Kelvane\n"
        << "Comment=Sensor readings in the tray\n"
        << "Exec=" << execLine(programPath())
        << "\n"
        // Once the program is gone (the package purged), the session skips the entry.
        << "TryExec=" << QString(programPath()).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

bool unregisterEntry() { return QFile::remove(entryPath()); }

}  // namespace

QString entryPath() {
    // Without a config folder there is no entry, rather than one under "/".
    const QString config = configHomePath();
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart/kelvane.desktop");
}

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

namespace {

// One argument in Exec quoting: with reserved characters it goes in double
// quotes, with ", `, $ and \ escaped.
QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes) return argument;
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString execLine(const QString& program) {
    QString line = execArgument(program);
    // GLib looks the program up under the Exec text before its %% are undone, finds
    // no such file and refuses the entry; a shell found by name runs the real path.
    if (program.contains(QLatin1Char('%')))
        line = QStringLiteral("sh -c ") + execArgument(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') + line;
    // Then the value itself escapes backslashes.
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A line break in the path must not start a line of its own in the file.
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    line.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    // A literal percent sign is written twice (field codes).
    line.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return line;
}

}  // namespace kelvane::LoginItemManager
