/*
 * Checks the validation of a GA4 report selection. Each case changes a fresh copy of one valid
 * selection, and validationError must return the exact message for that change, or none. The
 * property id, the date window and the metric and dimension names have separate messages, so the
 * text shows which check caught a case.
 */
#include "Models/MCP/GoogleAnalyticsReport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(GoogleAnalyticsReportSelection, namesTheFirstProblemOfASelection)
{
    const QString property = u"Enter the numeric GA4 property ID."_s;
    const QString window = u"Choose an explicit valid reporting window of at most two years (YYYY-MM-DD)."_s;
    const QString names = u"Select supported GA4 metrics and dimensions."_s;
    // 2024 is a leap year, so this window holds 731 days counted inclusively, but its ends are 730
    // days apart, and the limit goes by that distance. An end of 2026-01-01 makes it 731 and is
    // refused.
    const GoogleAnalyticsReport::Selection valid { u"123456"_s, u"2024-01-01"_s, u"2025-12-31"_s,
        { u"activeUsers"_s, u"sessions"_s }, {} };
    struct Case
    {
        const char *name;
        std::function<void(GoogleAnalyticsReport::Selection &)> change;
        std::optional<QString> error;
    };
    // Formats are strict: a line break after the id, a trailing space and 2024-1-01 are refused,
    // not trimmed or repaired. sessions is a metric, so it is unknown among the dimensions. The
    // dimension list may be empty, the metric list may not.
    const Case cases[] = {
        { "730 days from a leap year's first day", [](auto &) {}, std::nullopt },
        { "one day", [](auto &s) { s.endDate = s.startDate; }, std::nullopt },
        { "a dimension",
            [](auto &s) {
                s.dimensions = { u"country"_s, u"date"_s };
            },
            std::nullopt },
        { "no property", [](auto &s) { s.propertyID.clear(); }, property },
        { "letters", [](auto &s) { s.propertyID = u"properties/123"_s; }, property },
        { "a line break", [](auto &s) { s.propertyID = u"123\n"_s; }, property },
        { "21 digits", [](auto &s) { s.propertyID = QString(21, u'1'); }, property },
        { "731 days", [](auto &s) { s.endDate = u"2026-01-01"_s; }, window },
        { "reversed", [](auto &s) { s.endDate = u"2023-12-31"_s; }, window },
        { "trailing space", [](auto &s) { s.startDate = u"2024-01-01 "_s; }, window },
        { "no zero padding", [](auto &s) { s.startDate = u"2024-1-01"_s; }, window },
        { "no such day", [](auto &s) { s.endDate = u"2025-02-29"_s; }, window },
        { "missing end", [](auto &s) { s.endDate.clear(); }, window },
        { "no metric", [](auto &s) { s.metrics.clear(); }, names },
        { "unknown metric", [](auto &s) { s.metrics = { u"revenue"_s }; }, names },
        { "a metric twice",
            [](auto &s) {
                s.metrics = { u"sessions"_s, u"sessions"_s };
            },
            names },
        { "a metric as a dimension", [](auto &s) { s.dimensions = { u"sessions"_s }; }, names },
    };
    for (const Case &c : cases) {
        GoogleAnalyticsReport::Selection selection = valid;
        c.change(selection);
        EXPECT_EQ(GoogleAnalyticsReport::validationError(selection), c.error) << c.name;
    }
    EXPECT_EQ(GoogleAnalyticsReport::displayName(u"userEngagementDuration"_s), u"Engagement time"_s);
    // A name without a display text comes back unchanged.
    EXPECT_EQ(GoogleAnalyticsReport::displayName(u"unlisted"_s), u"unlisted"_s);
}

} // namespace VELMORA_UNITY_ID
