// SPDX-License-Identifier: GPL-3.0-or-later
#include "Preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace kelvane {

namespace {

// Top-level JSON object <-> settings map. JSON keeps strings, numbers and
// string arrays typed, which the INI format does not.
bool readJsonSettings(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty()) {
        map.clear();
        return true;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    map = document.object().toVariantMap();
    return true;
}

bool writeJsonSettings(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonSettings, writeJsonSettings, Qt::CaseSensitive);
    return format;
}

// A file that exists but cannot be read or parsed. QSettings reads it as empty
// and would replace it wholesale on the next write.
bool isUnusable(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        return true;
    }
    QSettings::SettingsMap ignored;
    return !readJsonSettings(file, ignored);
}

// Keeps the user's bytes: the unusable file moves to a free "<name>.broken[-N]".
void moveAside(const QString& path) {
    QString target = path + QStringLiteral(".broken");
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".broken-%1").arg(n);
    }
    QFile::rename(path, target);
}

// QSettings locks the file with "<name>.lock" (QLockFile), whose holder keeps an
// flock on it and writes its pid into it. A process killed between creating the
// file and writing its pid leaves it empty, and QLockFile then waits 30 s for it
// to age. An empty lock that nobody holds is removed at once; one only just
// created may belong to a process about to write its pid, so it gets a second.
void removeDeadEmptyLock(const QString& settingsPath) {
    const QByteArray lockPath = QFile::encodeName(settingsPath + QStringLiteral(".lock"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st {};
        bool removed = false;
        bool young = false;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
            young = age < std::chrono::seconds(1);
            // Checked again under our flock: a live holder would have written its pid by now.
            struct stat again {};
            if (!young && ::stat(lockPath.constData(), &again) == 0 && again.st_ino == st.st_ino &&
                again.st_size == 0) {
                removed = ::unlink(lockPath.constData()) == 0;
            }
        }
        ::close(fd);
        if (removed || !young) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
}

// What another writer saved since we last changed `key` stays: the difference between what we
// had and what we now want is applied to what the file holds now. Objects (alerts) and string
// lists (hidden keys, pins) merge entry by entry; any other value is simply ours.
QVariant mergedValue(const QVariant& before, const QVariant& ours, const QVariant& onDisk) {
    if (onDisk == before) return ours;
    const auto isMap = [](const QVariant& v) { return !v.isValid() || v.typeId() == QMetaType::QVariantMap; };
    const auto isList = [](const QVariant& v) {
        return !v.isValid() || v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
    };
    if (before.isValid() || ours.isValid()) {
        if (isMap(before) && isMap(ours) && isMap(onDisk) &&
            (before.typeId() == QMetaType::QVariantMap || ours.typeId() == QMetaType::QVariantMap)) {
            const QVariantMap was = before.toMap(), now = ours.toMap();
            QVariantMap result = onDisk.toMap();
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (!was.contains(it.key()) || was.value(it.key()) != it.value()) result.insert(it.key(), it.value());
            }
            for (auto it = was.cbegin(); it != was.cend(); ++it) {
                if (!now.contains(it.key())) result.remove(it.key());
            }
            return result.isEmpty() ? QVariant() : QVariant(result);
        }
        if (isList(before) && isList(ours) && isList(onDisk) && (before.isValid() ? isList(before) : true) &&
            (before.typeId() != QMetaType::QVariantMap && ours.typeId() != QMetaType::QVariantMap)) {
            const QStringList was = before.toStringList(), now = ours.toStringList();
            QStringList result = onDisk.toStringList();
            result.removeIf([&](const QString& k) { return was.contains(k) && !now.contains(k); });
            for (const QString& k : now) {
                if (!was.contains(k) && !result.contains(k)) result.append(k);
            }
            QStringList sorted = now;
            sorted.sort();
            if (sorted == now) result.sort();  // kept sorted when ours was
            return result.isEmpty() ? QVariant() : QVariant(result);
        }
    }
    return ours;
}

// QSaveFile writes "<name>.XXXXXX" and renames it; a writer killed in between leaves it. Only a
// name of that exact form, not ours for a minute: a writer beside us may be using its own.
// ("broken" and names without a digit or capital are a user's own, never ours.)
void removeLeftoverTemporaries(const QString& path) {
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDateTime aMinuteAgo = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QFileInfo& entry :
         folder.entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden)) {
        const QString suffix = entry.fileName().mid(prefix.size());
        bool random = suffix.size() == 6;
        bool digitOrCapital = false;
        for (const QChar c : suffix) {
            random = random && c.unicode() < 128 && c.isLetterOrNumber();
            digitOrCapital = digitOrCapital || c.isDigit() || c.isUpper();
        }
        if (random && digitOrCapital && !entry.isSymLink() && entry.ownerId() == ::geteuid() &&
            entry.lastModified().toUTC() < aMinuteAgo) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

class SettingsPreferences final : public Preferences {
public:
    explicit SettingsPreferences(const QString& path) : path_(path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        removeLeftoverTemporaries(path);
        const QSettings settings(path, jsonFormat());
        for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
    }

    ~SettingsPreferences() override {
        if (!unsaved_.isEmpty()) save();
        if (!unsaved_.isEmpty()) {
            std::fprintf(stderr, "kelvane: quitting with preference changes (%s) that could not be saved: %s\n",
                         qPrintable(QStringList(unsaved_.keys()).join(QStringLiteral(", "))), qPrintable(problem_));
        }
    }

    QVariant value(const QString& key) const override { return values_.value(key); }

    void setValue(const QString& key, const QVariant& value) override { change(key, value); }

    bool keepCopy(const QString& suffix) override {
        const QString copy = path_ + suffix;
        if (QFileInfo::exists(copy) || !QFileInfo::exists(path_)) {
            return true;
        }
        return QFile::copy(path_, copy);
    }
    bool hasCopy(const QString& suffix) const override { return QFileInfo::exists(path_ + suffix); }

    void remove(const QString& key) override {
        if (!values_.contains(key) && !unsaved_.contains(key)) {
            return;
        }
        change(key, QVariant());
    }

    QString saveProblem() const override { return problem_; }

private:
    struct Change {
        QVariant before;  // what we had when the first unsaved change was made
        QVariant after;   // invalid: removed
    };

    void change(const QString& key, const QVariant& value) {
        auto pending = unsaved_.find(key);
        if (pending == unsaved_.end()) {
            unsaved_.insert(key, Change{values_.value(key), value});
        } else {
            pending->after = value;
        }
        if (value.isValid()) {
            values_.insert(key, value);
        } else {
            values_.remove(key);
        }
        save();
    }

    // Every unsaved change, merged into the file as it is now, through a QSettings of its own:
    // its lock, its atomic save, and a status that tells this attempt's outcome.
    void save() {
        removeDeadEmptyLock(path_);
        beforeWrite();
        {
            QSettings settings(path_, jsonFormat());
            for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it) {
                const QVariant merged = mergedValue(it->before, it->after, settings.value(it.key()));
                if (merged.isValid()) {
                    settings.setValue(it.key(), merged);
                } else {
                    settings.remove(it.key());
                }
            }
            settings.sync();
            if (settings.status() == QSettings::NoError && isSaved(settings)) {
                unsaved_.clear();
                setProblem({});
                return;
            }
        }
        setProblem(reasonWritingFails());
        // Kept in memory; tried again with the next change, and on a timer while the problem lasts.
        if (!retry_) {
            retry_ = std::make_unique<QTimer>();
            retry_->setInterval(std::chrono::seconds(30));
            QObject::connect(retry_.get(), &QTimer::timeout, [this] {
                if (unsaved_.isEmpty()) {
                    retry_->stop();
                } else {
                    save();
                }
            });
        }
        if (!retry_->isActive()) retry_->start();
    }

    // QSettings reports a failed write, but a file it could not even create reads back as
    // nothing: check that the file holds what we wrote.
    bool isSaved(const QSettings&) const {
        QFile file(path_);
        QSettings::SettingsMap onDisk;
        if (!file.exists()) {
            return std::all_of(unsaved_.cbegin(), unsaved_.cend(), [](const Change& c) { return !c.after.isValid(); });
        }
        if (!file.open(QIODevice::ReadOnly) || !readJsonSettings(file, onDisk)) return false;
        for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it) {
            if (it->after.isValid() != onDisk.contains(it.key())) return false;
        }
        return true;
    }

    QString reasonWritingFails() const {
        const QFileInfo file(path_);
        const QFileInfo folder(file.absolutePath());
        if (file.isSymLink() && !file.exists()) {
            return QStringLiteral("%1 is a symbolic link to %2, which does not exist").arg(path_, file.symLinkTarget());
        }
        if (!folder.exists()) return QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
        if (file.exists() && !file.isWritable()) return QStringLiteral("%1 is read-only").arg(path_);
        if (!folder.isWritable()) return QStringLiteral("the folder %1 is read-only").arg(folder.filePath());
        return QStringLiteral("%1 could not be written (is the disk full?)").arg(path_);
    }

    void setProblem(const QString& problem) {
        if (problem == problem_) return;
        problem_ = problem;
        if (!problem_.isEmpty() && !reported_) {
            // Once: the panel (or a notification) keeps saying it while it lasts.
            std::fprintf(stderr, "kelvane: preferences cannot be saved: %s; the changes are kept until they can be\n",
                         qPrintable(problem_));
            reported_ = true;
        } else if (problem_.isEmpty() && reported_) {
            std::fputs("kelvane: preferences saved again\n", stderr);
            reported_ = false;
        }
        saveProblemChanged();
    }

    // QSettings re-reads the file when it syncs and would silently overwrite one
    // it cannot parse; set that file aside first and start over from what the
    // store holds in memory.
    void beforeWrite() {
        if (!isUnusable(path_)) {
            return;
        }
        moveAside(path_);
        for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
            if (!unsaved_.contains(it.key())) unsaved_.insert(it.key(), Change{QVariant(), it.value()});
        }
    }

    QString path_;
    QMap<QString, QVariant> values_;
    QMap<QString, Change> unsaved_;
    QString problem_;
    bool reported_ = false;
    std::unique_ptr<QTimer> retry_;
};

class MemoryPreferences final : public Preferences {
public:
    MemoryPreferences() = default;
    explicit MemoryPreferences(QMap<QString, QVariant> values) : values_(std::move(values)) {}
    QVariant value(const QString& key) const override { return values_.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }

private:
    QMap<QString, QVariant> values_;
};

}  // namespace

QString configHomePath() {
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored. Qt would use it as it
    // stands, and without HOME it would use "/".
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return QDir::cleanPath(xdg);
    }
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        return QDir::cleanPath(home) + QStringLiteral("/.config");
    }
    return {};
}

QString defaultPreferencesPath() {
    const QString config = configHomePath();
    return config.isEmpty() ? QString() : config + QStringLiteral("/Kelvane/Kelvane.json");
}

std::unique_ptr<Preferences> makeSettingsPreferences(const QString& path) {
    const QString file = path.isEmpty() ? defaultPreferencesPath() : path;
    if (file.isEmpty()) {
        std::fputs(
            "kelvane: HOME is not set (or not an absolute path) and neither is XDG_CONFIG_HOME; "
            "preferences are kept in memory for this run and not saved\n",
            stderr);
        return makeMemoryPreferences();
    }
    return std::make_unique<SettingsPreferences>(file);
}

std::unique_ptr<Preferences> makeMemoryPreferences() { return std::make_unique<MemoryPreferences>(); }

std::unique_ptr<Preferences> makeCopiedPreferences(const QString& path) {
    // Read directly, never through QSettings: nothing may be set aside or rewritten.
    QFile file(path.isEmpty() ? defaultPreferencesPath() : path);
    QSettings::SettingsMap values;
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly) || !readJsonSettings(file, values)) {
        values.clear();
    }
    return std::make_unique<MemoryPreferences>(std::move(values));
}

}  // namespace kelvane
