#include "Preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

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

class SettingsPreferences final : public Preferences {
public:
    explicit SettingsPreferences(const QString& path) : path_(path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        settings_ = std::make_unique<QSettings>(path, jsonFormat());
    }

    QVariant value(const QString& key) const override { return settings_->value(key); }

    void setValue(const QString& key, const QVariant& value) override {
        beforeWrite();
        settings_->setValue(key, value);
        settings_->sync();
    }

    void remove(const QString& key) override {
        if (!settings_->contains(key)) {
            return;
        }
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
    QVariant value(const QString& key) const override { return values_.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }

private:
    QMap<QString, QVariant> values_;
};

}  // namespace

QString defaultPreferencesPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kelvane/Kelvane.json");
}

std::unique_ptr<Preferences> makeSettingsPreferences(const QString& path) {
    return std::make_unique<SettingsPreferences>(path.isEmpty() ? defaultPreferencesPath() : path);
}

std::unique_ptr<Preferences> makeMemoryPreferences() { return std::make_unique<MemoryPreferences>(); }

}  // namespace kelvane
