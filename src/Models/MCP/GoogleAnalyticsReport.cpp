/*
 * Checks a report selection against fixed lists of names and supplies the labels for them.
 * validationError tests the property ID, then the dates through strictDate, then the names through
 * distinctAndAllowed, and stops at the first problem. The lists from metrics() and dimensions()
 * are both the accepted names and the bound on how many may be chosen. The labels sit in a
 * separate table, so a name added to a list shows unlabelled until it is added there too.
 */
#include "GoogleAnalyticsReport.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora::GoogleAnalyticsReport {

namespace analyticsReportChecks {

// Exactly "yyyy-MM-dd" that prints back to the same text; none for anything else.
std::optional<QDate> strictDate(const QString &text)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(u"[0-9]{4}-[0-9]{2}-[0-9]{2}"_s));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    // 2025-02-30 passes the pattern but is no valid date.
    if (!date.isValid() || date.toString(u"yyyy-MM-dd"_s) != text)
        return std::nullopt;
    return date;
}

// A repeated name shrinks the set: "sessions" twice gives one against two. An empty list passes,
// so a caller that needs at least one name must test for that itself.
bool distinctAndAllowed(const QStringList &names, const QStringList &allowed)
{
    const QSet<QString> distinct(names.cbegin(), names.cend());
    return distinct.size() == names.size()
        && std::all_of(names.cbegin(), names.cend(), [&](const QString &name) { return allowed.contains(name); });
}

} // namespace analyticsReportChecks

using namespace analyticsReportChecks;

const QStringList &metrics()
{
    static const QStringList names { u"activeUsers"_s, u"totalUsers"_s, u"sessions"_s, u"eventCount"_s, u"keyEvents"_s,
        u"engagementRate"_s, u"userEngagementDuration"_s };
    return names;
}

const QStringList &dimensions()
{
    static const QStringList names { u"date"_s, u"eventName"_s, u"pagePath"_s, u"pageTitle"_s, u"sessionSource"_s,
        u"sessionMedium"_s, u"country"_s, u"deviceCategory"_s };
    return names;
}

QString displayName(const QString &apiName)
{
    static const QHash<QString, QString> labels {
        { u"activeUsers"_s, u"Active users"_s },
        { u"totalUsers"_s, u"Total users"_s },
        { u"sessions"_s, u"Sessions"_s },
        { u"eventCount"_s, u"Event count"_s },
        { u"keyEvents"_s, u"Key events"_s },
        { u"engagementRate"_s, u"Engagement rate"_s },
        { u"userEngagementDuration"_s, u"Engagement time"_s },
        { u"date"_s, u"Date"_s },
        { u"eventName"_s, u"Event name"_s },
        { u"pagePath"_s, u"Page path"_s },
        { u"pageTitle"_s, u"Page title"_s },
        { u"sessionSource"_s, u"Session source"_s },
        { u"sessionMedium"_s, u"Session medium"_s },
        { u"country"_s, u"Country"_s },
        { u"deviceCategory"_s, u"Device category"_s },
    };
    // The second argument is the fallback for a name without a label.
    return labels.value(apiName, apiName);
}

std::optional<QString> validationError(const Selection &selection)
{
    static const QRegularExpression property(QRegularExpression::anchoredPattern(u"[0-9]{1,20}"_s));
    if (!property.match(selection.propertyID).hasMatch())
        return u"Enter the numeric GA4 property ID."_s;
    const std::optional<QDate> start = strictDate(selection.startDate);
    const std::optional<QDate> end = strictDate(selection.endDate);
    constexpr qint64 longestWindowDays = 730;
    // Both dates must be known to exist before they are dereferenced, so the order of these tests
    // matters. daysTo leaves out the first day: 2023-01-01 to 2024-12-31 is 730 and passes, one
    // day more fails. A window of a single day gives 0 and passes.
    if (!start || !end || *end < *start || start->daysTo(*end) > longestWindowDays)
        return u"Choose an explicit valid reporting window of at most two years (YYYY-MM-DD)."_s;
    // At least one metric is required, while dimensions may be empty. The size tests reject an
    // overlong list before a set is built from it.
    if (selection.metrics.isEmpty() || selection.metrics.size() > metrics().size()
        || !distinctAndAllowed(selection.metrics, metrics()) || selection.dimensions.size() > dimensions().size()
        || !distinctAndAllowed(selection.dimensions, dimensions()))
        return u"Select supported GA4 metrics and dimensions."_s;
    return std::nullopt;
}

QString reportingWindow(const Selection &selection)
{
    return selection.startDate + u" – "_s + selection.endDate;
}

} // namespace velmora::GoogleAnalyticsReport
