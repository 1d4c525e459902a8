// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "PanelModel.h"

namespace kelvane {

// The last 15 minutes of one reading: a band from each bucket's minimum to its
// maximum, a line through the maxima, gaps where nothing was read, and the alert
// limit when there is one. Painted with QPainter, so the software scene graph draws it;
// it reads the store's history directly and keeps no copy of it.
class HistoryGraph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PanelModel* panel READ panel WRITE setPanel NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    // Bound to the panel's historyRevision: each change paints again.
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY changed)

public:
    explicit HistoryGraph(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    PanelModel* panel() const { return panel_; }
    void setPanel(PanelModel* panel);
    QString key() const { return key_; }
    void setKey(const QString& key);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    int revision() const { return revision_; }
    void setRevision(int revision);

signals:
    void changed();

private:
    QPointer<PanelModel> panel_;
    QString key_;
    QColor color_ = QColor(90, 200, 250);
    int revision_ = 0;
};

}  // namespace kelvane
