#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

struct UpcomingMeeting;

// One entry of the home screen's short list of what needs attention now. Not coded.
struct FocusItem
{
    // `reminder` is a calendar meeting, `alert` the store's error message; the four card kinds
    // stand for a suggestion card through `suggestionID`.
    enum class Kind { reminder, risk, question, missingInfo, advice, alert };

    QString id {}; // "alert", or "meeting-" + the meeting's id
    Kind kind = Kind::reminder;
    QString title {};
    QString detail {};
    double score = 0; // higher comes first
    std::optional<QUuid> suggestionID {};
    std::optional<QString> meetingID {};

    bool operator==(const FocusItem &) const = default;
};

size_t qHash(FocusItem::Kind kind, size_t seed = 0) noexcept;

namespace FocusRanking {

inline constexpr int maximumItems = 5;

// The alert (when not blank), meetings under way and meetings starting within two hours,
// highest score first, ties in the order added; at most five. Dismissed meetings never appear.
QList<FocusItem> rank(const QList<UpcomingMeeting> &meetings, const std::optional<QString> &alert, const QDateTime &now,
    const QSet<QString> &dismissedMeetingIDs);

// "starting now", "in 5 min", "in 2 hr", "in 1 hr 1 min" (minutes rounded, halves away from zero).
QString relativeStart(double minutes);

} // namespace FocusRanking

} // namespace velmora
