#include "AssistantAnswerTitle.h"

#include "Platform/Text/UnicodeText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::AssistantAnswerTitle {

QString forDialog(const QString &meetingTitle, const QDateTime &date)
{
    const QString title = text::prefixCharacters(text::trimmed(meetingTitle), 80);
    if (!title.isEmpty())
        return u"Assistant chat \u00B7 "_s + title;
    const QLocale locale;
    // Qt has no medium style: the short date with the month written out comes closest.
    const QString day = locale.toString(date.date(), u"MMM d, yyyy"_s);
    return u"Assistant chat \u00B7 "_s + day + u", "_s + locale.toString(date.time(), QLocale::ShortFormat);
}

} // namespace velmora::AssistantAnswerTitle
