#include "Presentation/ConversationPickerText.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::ConversationPickerText {

QString title(const QString &title)
{
    return title.isEmpty() ? u"Untitled conversation"_s : title;
}

QString sourceLabel(AIDialogImport::Source source)
{
    switch (source.value) {
    case AIDialogImport::Source::chatGPT:
        return u"ChatGPT"_s;
    case AIDialogImport::Source::claude:
        return u"Claude"_s;
    case AIDialogImport::Source::pasted:
        break;
    }
    return u"AI chat"_s;
}

QString characterCount(qsizetype characters)
{
    if (characters >= 1000)
        return u"~"_s + QString::number(characters / 1000) + u"k characters"_s;
    return QString::number(characters) + u" characters"_s;
}

QString abbreviatedDate(const QDateTime &date, const QLocale &locale)
{
    // The locale's long date without its weekday and with the month abbreviated.
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(u"dddd, "_s).remove(u"dddd "_s).remove(u"dddd"_s);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

QString subtitle(const AIDialogImport::Conversation &conversation, const QLocale &locale)
{
    QStringList parts { sourceLabel(conversation.source) };
    if (conversation.updated)
        parts.append(abbreviatedDate(*conversation.updated, locale));
    const qsizetype turns = conversation.turns.size();
    parts.append(QString::number(turns) + (turns == 1 ? u" turn"_s : u" turns"_s));
    parts.append(characterCount(conversation.characterCount()));
    return parts.join(u" · "_s);
}

QString archiveSourceLabel(const QString &source)
{
    return source == u"claude"_s ? u"Claude"_s : u"ChatGPT"_s;
}

QString archiveAccessibleName(const ChatArchiveSummary &row)
{
    return title(row.title) + u", "_s + row.preview;
}

QString archiveAccessibleHint()
{
    return u"Attaches this conversation as context"_s;
}

QString archiveEmptyLine(const QString &query)
{
    return query.isEmpty() ? u"Your chat archive is empty."_s : u"Nothing matches."_s;
}

QString archiveEmptyHint(const QString &query)
{
    return query.isEmpty() ? u"History → ⋯ → Import from other tools brings a ChatGPT or Claude export in."_s
                           : QString();
}

QString archiveSubtitle()
{
    return u"One conversation is attached as context for this call. The rest stays on "_s
        + PlatformWording::thisComputer() + u"."_s;
}

QString choiceTitle()
{
    return u"Which conversation?"_s;
}

QString choiceLine()
{
    return u"Only the one you pick is attached. The rest of the export stays out of this call."_s;
}

} // namespace velmora::ConversationPickerText
