#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/UpcomingMeeting.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// The short pre-meeting brief for one upcoming meeting: from the backend's brief reply or
// built on the device from past calls. Decoded and built only, never encoded.
struct MeetingBrief
{
    struct Point
    {
        QString text;
        QString source; // "unknown" when the reply names none
        std::optional<QString> readFor;

        static Point fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
        bool operator==(const Point &) const = default;
    };

    struct OpenItem
    {
        QString text;
        bool overdue = false;
        QString via; // "unknown" when the reply names none; never shown

        static OpenItem fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
        bool operator==(const OpenItem &) const = default;
    };

    struct SuggestedGoal
    {
        QString goalType;
        std::optional<double> confidence;

        static SuggestedGoal fromJson(
            const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
        bool operator==(const SuggestedGoal &) const = default;
    };

    // The display form of one brief line.
    struct Line
    {
        QString text;
        QString source;
        bool isOverdue = false;
        std::optional<QString> readFor;

        // source + "-" + text: two lines with the same source and text share an identity.
        QString id() const;
        bool operator==(const Line &) const = default;
    };

    static constexpr qsizetype maximumFocusLines = 5;

    std::optional<QString> headline;
    QList<Point> points;
    QList<OpenItem> openFromLastTime;
    std::optional<SuggestedGoal> suggestedGoal;

    // Overdue open items, then the other open items, then the points; at most five lines.
    QList<Line> focusLines() const;

    static MeetingBrief fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    bool operator==(const MeetingBrief &) const = default;
};

// The backend's reply to a brief request. Decoded only.
struct BriefResponse
{
    MeetingBrief brief;
    bool cached = false;
    std::optional<QString> generatedAt; // as the backend sent it
    std::optional<QString> degraded;

    static BriefResponse fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    bool operator==(const BriefResponse &) const = default;
};

// Chooses the one meeting to brief next.
namespace BriefTarget {

// The earliest-starting meeting (first in the list on a tie) that has attendees, is not in
// `briefed`, and is either running (start <= now < end) or starts within the next 30 minutes.
std::optional<UpcomingMeeting> next(
    const QList<UpcomingMeeting> &in, const QDateTime &now, const QSet<QString> &briefed);

} // namespace BriefTarget

} // namespace velmora
