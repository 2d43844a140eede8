#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// What the call selected to read from one connector: its tool argument bindings, an optional
// analytics report, and the query the reads use.
struct ConnectorReadContext
{
    struct AnalyticsReport
    {
        QString propertyID;
        QString startDate;
        QString endDate;
        QStringList metrics;
        QStringList dimensions;
        bool operator==(const AnalyticsReport &) const = default;
    };

    QMap<QString, QString> bindings;
    std::optional<AnalyticsReport> analyticsReport;
    QString query;

    bool operator==(const ConnectorReadContext &) const = default;
};

} // namespace velmora
