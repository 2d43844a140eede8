#pragma once

#include "Models/UpcomingMeeting.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// What the preparation sheet saves for and how its controls stand.
namespace PrepareSheetPolicy {

// The id prefix of a meeting the user named by hand.
QString manualPrefix();
bool isHandNamed(const UpcomingMeeting &meeting);

// A picked calendar event wins; else the trimmed name as a hand-named meeting; none while the
// name is blank.
std::optional<UpcomingMeeting> saveTarget(const std::optional<UpcomingMeeting> &selected, const QString &manualTitle,
    const QDateTime &manualStart, const QString &manualID);

// The toggle needs a calendar target and some context; the save needs a target and some context.
bool autoApplyEnabled(const std::optional<UpcomingMeeting> &target, qint64 totalContextChars);
bool saveEnabled(const std::optional<UpcomingMeeting> &target, qint64 totalContextChars);
// A hand-named meeting is never applied by itself, whatever the toggle shows.
bool savedAutoApply(const UpcomingMeeting &target, bool autoApply);

enum class CalendarBlock { connectRow, loading, empty, list };
CalendarBlock calendarBlock(bool googleHasCalendarScope, bool loading, bool meetingsEmpty);
QString nameCaption(bool googleHasCalendarScope);

struct RowMarks
{
    bool selected = false;
    bool prepared = false;

    bool operator==(const RowMarks &) const = default;
};
RowMarks rowMarks(const UpcomingMeeting &meeting, const std::optional<UpcomingMeeting> &preparingEvent,
    const QSet<QString> &preparedEventIDs);

// Said in the sheet when a save stored nothing; the sheet stays open.
QString saveFailureText();

// The abbreviated date and short time of the locale, in local time ("Dec 19, 2026, 3:00 PM").
QString startText(const QDateTime &start, const QLocale &locale = QLocale());
// The locale's short time, to the minute; and the picker's date plus that time.
QString minuteTimeFormat(const QLocale &locale = QLocale());
QString pickerFormat(const QLocale &locale = QLocale());

} // namespace PrepareSheetPolicy

} // namespace velmora
