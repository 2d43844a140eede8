/*
 * Turns a meeting summary and the picker's flags into the text and the body the sheet shows. The
 * functions keep no state, and the accessible name is built from the visible title and subtitle,
 * so it follows changes to either.
 */
#include "FirefliesPickerText.h"

#include "Presentation/ConversationPickerText.h"

#include <QStringList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::FirefliesPickerText {

Body body(bool busy, bool hasError, bool listed)
{
    // Listed meetings outrank both flags, so a reload, even a failed one, keeps them on view. Busy
    // comes before the error, so a retry shows loading while the last error still stands.
    if (listed)
        return Body::list;
    if (busy)
        return Body::loading;
    return hasError ? Body::failure : Body::empty;
}

QString displayTitle(const FirefliesPastCalls::MeetingSummary &meeting)
{
    return meeting.title.isEmpty() ? u"Untitled meeting"_s : meeting.title;
}

QString subtitle(const FirefliesPastCalls::MeetingSummary &meeting, const QLocale &locale)
{
    QStringList parts;
    if (meeting.date && meeting.date->isValid())
        parts.append(ConversationPickerText::abbreviatedDate(*meeting.date, locale) + u' '
            + locale.toString(meeting.date->toLocalTime().time(), QLocale::ShortFormat));
    if (meeting.durationSeconds && *meeting.durationSeconds > 0) {
        // std::round rounds halves away from zero; a count past 64 bits is shown as nothing.
        const double minutes = std::round(*meeting.durationSeconds / 60);
        // 2520 seconds give "42 min" and 20 seconds give "0 min". The limit converts to 2^63 as a
        // double, one past the largest qint64, so the comparison must be strict to keep the cast
        // in range.
        if (std::isfinite(minutes) && minutes < double(std::numeric_limits<qint64>::max()))
            parts.append(QString::number(qint64(minutes)) + u" min"_s);
    }
    if (!meeting.participants.isEmpty())
        parts.append(meeting.participants.mid(0, 3).join(u", "_s));
    return parts.join(u" · "_s);
}

QString accessibleName(const FirefliesPastCalls::MeetingSummary &meeting, const QLocale &locale)
{
    return displayTitle(meeting) + u". "_s + subtitle(meeting, locale);
}

} // namespace velmora::FirefliesPickerText
