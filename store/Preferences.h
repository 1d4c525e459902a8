// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace kelvane {

// Where the store keeps its preference keys.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual QVariant value(const QString& key) const = 0;  // invalid when absent
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Keeps the saved file as it is now beside it, as "<file><suffix>", before it is
    // rewritten; a copy already there is never replaced. False when no copy could be
    // made; true for preferences that have no file.
    virtual bool keepCopy(const QString& suffix) {
        (void)suffix;
        return true;
    }
    // Whether such a copy is there.
    virtual bool hasCopy(const QString& suffix) const {
        (void)suffix;
        return false;
    }

    // Why the last changes could not be saved (a read-only file or folder, a full disk); empty
    // while every change reached the file. Unsaved changes are kept and retried.
    virtual QString saveProblem() const { return {}; }
    // Called, on the thread that changes preferences, whenever saveProblem() changes.
    void setSaveProblemHandler(std::function<void()> handler) { saveProblemHandler_ = std::move(handler); }

protected:
    void saveProblemChanged() const {
        if (saveProblemHandler_) saveProblemHandler_();
    }

private:
    std::function<void()> saveProblemHandler_;
};

// The user's config folder: an absolute $XDG_CONFIG_HOME, else an absolute
// $HOME/.config; empty when there is neither.
QString configHomePath();
// The user's file: $XDG_CONFIG_HOME/Kelvane/Kelvane.json (~/.config/...); empty without a config folder.
QString defaultPreferencesPath();
// ~/.config/Kelvane/Kelvane.json through QSettings with a JSON format (or `path`).
// Without a config folder: a note on standard error, and preferences in memory.
std::unique_ptr<Preferences> makeSettingsPreferences(const QString& path = {});
// Kept in memory only: replayed dumps and the command line never touch the user's file.
std::unique_ptr<Preferences> makeMemoryPreferences();
// In memory, starting from what the user's file (or `path`) holds: a replayed machine
// tries pins and alerts against the saved ones, and never writes them. A missing or
// unreadable file starts from the defaults.
std::unique_ptr<Preferences> makeCopiedPreferences(const QString& path = {});

}  // namespace kelvane
