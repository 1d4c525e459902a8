// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <QtQml/qqmlregistration.h>

#include "SectionListModels.h"

namespace kelvane {

class KelvaneStore;
class ReadingHistory;
class PanelActions;

// What the panel's QML binds to: the store's state as the views show it, and the operations
// behind the panel's gestures and buttons.
class PanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by loadPanel")
    Q_PROPERTY(SensorSectionListModel* sections READ sections CONSTANT)
    Q_PROPERTY(QString contentState READ contentState NOTIFY contentStateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString preferencesProblem READ preferencesProblem NOTIFY preferencesProblemChanged)
    // While only the system's own readings are shown: what to load to see the hardware's.
    Q_PROPERTY(QString sensorHint READ sensorHint NOTIFY statusMessageChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY contentStateChanged)
    Q_PROPERTY(bool dynamicMode READ dynamicMode NOTIFY displayModeChanged)
    Q_PROPERTY(QString windowModeToolTip READ windowModeToolTip NOTIFY displayModeChanged)
    Q_PROPERTY(bool fastSampling READ fastSampling NOTIFY samplingRateChanged)
    Q_PROPERTY(QString samplingToolTip READ samplingToolTip CONSTANT)
    Q_PROPERTY(QString heightText READ heightText NOTIFY heightChanged)
    Q_PROPERTY(bool hasHiddenReadings READ hasHiddenReadings NOTIFY hiddenKeysChanged)
    Q_PROPERTY(bool runAtLogin READ runAtLogin NOTIFY runAtLoginChanged)
    Q_PROPERTY(QString loginToolTip READ loginToolTip CONSTANT)
    Q_PROPERTY(bool hasDonation READ hasDonation CONSTANT)
    Q_PROPERTY(bool hasContact READ hasContact CONSTANT)
    Q_PROPERTY(QString contactLabel READ contactLabel CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // In a window the window manager frames (no tray): square corners.
    Q_PROPERTY(bool framed READ framed NOTIFY framedChanged)
    Q_PROPERTY(bool fahrenheit READ fahrenheit NOTIFY temperatureUnitChanged)
    Q_PROPERTY(QString temperatureToolTip READ temperatureToolTip CONSTANT)
    // Moves on with each new sample while the panel is shown; what shows history binds to it.
    Q_PROPERTY(int historyRevision READ historyRevision NOTIFY historyRevisionChanged)
    // Rows are listed only when their name, chip or key holds this text (case ignored).
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    // The keys of the listed rows, top to bottom: what the keyboard moves through.
    Q_PROPERTY(QStringList rowKeys READ rowKeys NOTIFY rowKeysChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // Empty `donationUrl` or `contactEmail` leave their button out.
    PanelModel(KelvaneStore* store, PanelActions* actions, QString donationUrl, QString contactEmail,
               QObject* parent = nullptr);

    SensorSectionListModel* sections() { return &sections_; }
    // "loading", "unavailable", "empty", "hidden" (every reading hidden), "nomatch" (the filter
    // leaves no row) or "list".
    QString contentState() const;
    QString statusMessage() const;
    QString preferencesProblem() const;
    QString sensorHint() const;
    int visibleCount() const { return visibleCount_; }
    bool dynamicMode() const;
    QString windowModeToolTip() const;
    bool fastSampling() const;
    QString samplingToolTip() const;
    QString heightText() const;
    bool hasHiddenReadings() const;
    bool runAtLogin() const { return runAtLogin_; }
    QString loginToolTip() const;
    bool hasDonation() const { return !donationUrl_.isEmpty(); }
    bool hasContact() const { return !contactEmail_.isEmpty(); }
    QString contactLabel() const;
    bool shown() const { return shown_; }
    bool framed() const { return framed_; }
    void setFramed(bool framed);
    bool fahrenheit() const;
    QString temperatureToolTip() const;
    int historyRevision() const { return historyRevision_; }
    QString filterText() const { return filterText_; }
    void setFilterText(const QString& text);
    QStringList rowKeys() const { return rowKeys_; }
    QString version() const;
    // Where a listed row is: [section index, row index], or empty.
    Q_INVOKABLE QVariantList rowPlace(const QString& key) const;

    // Row gestures, by the key the row shows.
    Q_INVOKABLE void toggleReading(const QString& key);
    Q_INVOKABLE void hideReading(const QString& key);

    // Footer.
    Q_INVOKABLE void toggleDisplayMode();
    Q_INVOKABLE void toggleSamplingRate();
    Q_INVOKABLE void decreaseHeight();
    Q_INVOKABLE void increaseHeight();
    Q_INVOKABLE void resetHeight();
    Q_INVOKABLE void toggleLogin();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void copySnapshot();
    Q_INVOKABLE void showAllReadings();
    Q_INVOKABLE void quit();

    // Watching over time.
    Q_INVOKABLE void toggleTemperatureUnit();
    // What the row's hover and its detail show of one reading: "name", "key", "current",
    // "minimum", "maximum", "hasHistory", "implausible", "implausibleText", "alert",
    // "alertAbove", "alertLimit", "alertSeconds", "alertText" (without an alert: a
    // direction, limit and hold to start from).
    Q_INVOKABLE QVariantMap detail(const QString& key) const;
    // Sets an alert from the detail's fields, the limit in the unit shown. Returns an
    // error for the person, or empty when set.
    // What is wrong with the alert's fields as typed, or empty: the limit within what the
    // reading's kind can physically be, the seconds 1 to 86,400.
    Q_INVOKABLE QString alertError(const QString& key, const QString& limit, const QString& seconds) const;
    Q_INVOKABLE QString setAlert(const QString& key, bool above, const QString& limit, const QString& seconds);
    Q_INVOKABLE void clearAlert(const QString& key);

    // For the graph: the reading's history, the clock it runs on and how its values show.
    const ReadingHistory* history(const std::string& key) const;
    double clockSeconds() const;
    // Held value -> shown value for `key`; and its alert limit (held), if any.
    double shownNumber(const std::string& key, double held) const;
    std::optional<double> alertLimit(const std::string& key) const;
    // The unit `key` is shown in ("\u00B0F" when temperatures are), trimmed.
    std::string shownUnit(const std::string& key) const;

    // Header and About.
    Q_INVOKABLE void openDonation();
    Q_INVOKABLE void openContact();

    // The panel became visible or hidden; showing reads the login item again.
    // The tallest the popover can be where it opens (0: no limit known): the readout says no more.
    void setHeightLimit(double limit);
    void setShown(bool shown);
    void refreshLoginState();

signals:
    void contentStateChanged();
    void statusMessageChanged();
    void preferencesProblemChanged();
    void displayModeChanged();
    void samplingRateChanged();
    void heightChanged();
    void hiddenKeysChanged();
    void runAtLoginChanged();
    void shownChanged();
    void framedChanged();
    void temperatureUnitChanged();
    void historyRevisionChanged();
    void alertsChanged();
    void filterTextChanged();
    void rowKeysChanged();
    // The snapshot went to the clipboard.
    void copied();

private:
    void rebuildSections();
    void updateContentState();
    void setRunAtLogin(bool enabled);
    void bumpHistory();

    QPointer<KelvaneStore> store_;
    PanelActions* actions_;
    QString donationUrl_;
    QString contactEmail_;
    SensorSectionListModel sections_;
    int visibleCount_ = 0;
    QString contentState_;
    bool runAtLogin_ = false;
    double heightLimit_ = 0;
    bool framed_ = false;
    bool shown_ = false;
    bool sectionsStale_ = false;  // the store changed while the panel was closed
    int historyRevision_ = 0;
    QString filterText_;
    QStringList rowKeys_;
    bool allHidden_ = false;
    const SMCReading* storeReading(const std::string& key) const;
};

}  // namespace kelvane
