#include "Preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

class SettingsPreferences final : public Preferences {
public:
    explicit SettingsPreferences(const QString& path) : path_(path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        settings_ = std::make_unique<QSettings>(path, jsonFormat());
    }

    QVariant value(const QString& key) const override { return settings_->value(key); }

    void setValue(const QString& key, const QVariant& value) override {
        removeDeadEmptyLock(path_);
        beforeWrite();
        settings_->setValue(key, value);
        settings_->sync();
    }

    bool keepCopy(const QString& suffix) override {
        const QString copy = path_ + suffix;
        if (QFileInfo::exists(copy) || !QFileInfo::exists(path_)) {
            return true;
        }
        return QFile::copy(path_, copy);
    }
    bool hasCopy(const QString& suffix) const override { return QFileInfo::exists(path_ + suffix); }

    void remove(const QString& key) override {
        if (!settings_->contains(key)) {
            return;
        }
        removeDeadEmptyLock(path_);
        beforeWrite();
        settings_->remove(key);
        settings_->sync();
    }

private:
    // QSettings re-reads the file when it syncs and would silently overwrite one
    // it cannot parse; set that file aside first and start over from what the
    // store holds in memory.
    void beforeWrite() {
        if (!isUnusable(path_)) {
            return;
        }
        QMap<QString, QVariant> known;
        for (const QString& key : settings_->allKeys()) {
            known.insert(key, settings_->value(key));
        }
        settings_.reset();
        moveAside(path_);
        settings_ = std::make_unique<QSettings>(path_, jsonFormat());
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            settings_->setValue(it.key(), it.value());
        }
    }

    QString path_;
    std::unique_ptr<QSettings> settings_;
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
        std::fputs("kelvane: HOME is not set (or not an absolute path) and neither is XDG_CONFIG_HOME; "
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
