/*
 * Decides what the preparation sheet would save, which of its controls are enabled and which texts
 * and formats it shows, all without state of its own. saveTarget() comes first: its result feeds
 * autoApplyEnabled() and saveEnabled(), and savedAutoApply() takes the target once there is one.
 * Hand-named meetings are told from calendar events by their id prefix alone, which saveTarget()
 * writes and isHandNamed() tests.
 */
#include "PrepareSheetPolicy.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::PrepareSheetPolicy {

QString manualPrefix()
{
    return u"manual-"_s;
}

bool isHandNamed(const UpcomingMeeting &meeting)
{
    return meeting.id.startsWith(manualPrefix());
}

std::optional<UpcomingMeeting> saveTarget(const std::optional<UpcomingMeeting> &selected, const QString &manualTitle,
    const QDateTime &manualStart, const QString &manualID)
{
    if (selected)
        return selected;
    // A name of nothing but spaces counts as blank, and a kept name loses its outer spaces.
    const QString title = manualTitle.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    // Filled by position, so the values must follow the field order of UpcomingMeeting. A manualID
    // of "42" gives the id "manual-42"; changing the prefix would make ids already stored with it
    // read as calendar events.
    return UpcomingMeeting { manualPrefix() + manualID, title, manualStart, std::nullopt, {} };
}

bool autoApplyEnabled(const std::optional<UpcomingMeeting> &target, qint64 totalContextChars)
{
    return target && !isHandNamed(*target) && totalContextChars > 0;
}

bool saveEnabled(const std::optional<UpcomingMeeting> &target, qint64 totalContextChars)
{
    return target && totalContextChars >= 1;
}

bool savedAutoApply(const UpcomingMeeting &target, bool autoApply)
{
    // Checked again at saving because the toggle may still be on from an earlier calendar target.
    return autoApply && !isHandNamed(target);
}

CalendarBlock calendarBlock(bool googleHasCalendarScope, bool loading, bool meetingsEmpty)
{
    // The order matters: without calendar access the connect row wins even while loading, and
    // loading hides meetings already in the list.
    if (!googleHasCalendarScope)
        return CalendarBlock::connectRow;
    if (loading)
        return CalendarBlock::loading;
    return meetingsEmpty ? CalendarBlock::empty : CalendarBlock::list;
}

QString nameCaption(bool googleHasCalendarScope)
{
    return googleHasCalendarScope ? u"Or name the call yourself"_s : u"Name the call"_s;
}

RowMarks rowMarks(const UpcomingMeeting &meeting, const std::optional<UpcomingMeeting> &preparingEvent,
    const QSet<QString> &preparedEventIDs)
{
    return { preparingEvent && preparingEvent->id == meeting.id, preparedEventIDs.contains(meeting.id) };
}

QString saveFailureText()
{
    return u"The preparation wasn’t saved: the saved context sets can’t be written."_s;
}

QString startText(const QDateTime &start, const QLocale &locale)
{
    // The locale's long date without the weekday and with short month names.
    static const QRegularExpression weekday(u"d{4}[,.]?\\s*"_s);
    // For US English "dddd, MMMM d, yyyy" becomes "MMM d, yyyy". The expression needs four d's in
    // a row, so the day of the month survives; trimming later removes a space left when the
    // weekday stood last.
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(weekday);
    pattern.replace(u"MMMM"_s, u"MMM"_s);
    const QDateTime local = start.toLocalTime();
    return locale.toString(local.date(), pattern.trimmed()) + u", "_s
        + locale.toString(local.time(), minuteTimeFormat(locale));
}

QString minuteTimeFormat(const QLocale &locale)
{
    // Cuts the seconds together with the separator before them, so "HH:mm:ss" becomes "HH:mm"; a
    // format without seconds passes unchanged.
    static const QRegularExpression seconds(u"[:.]s{1,2}"_s);
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

QString pickerFormat(const QLocale &locale)
{
    return locale.dateFormat(QLocale::ShortFormat) + u" "_s + minuteTimeFormat(locale);
}

} // namespace velmora::PrepareSheetPolicy
