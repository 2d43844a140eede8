/*
 * Builds the two prompts of the rhetoric check and reduces the model's reply to a short note or
 * nothing. parse relies on the NONE answer that systemPrompt asks for, so the two must change
 * together.
 */
#include "AI/RhetoricWatch.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::RhetoricWatch {

namespace {

bool isNoteWrapper(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'`' || c == u'.' || c == QChar(0x201C) || c == QChar(0x201D);
}

} // namespace

QString systemPrompt()
{
    return u"You are a rhetoric watchdog on a live meeting. From the recent transcript, flag the SINGLE most "
           u"important self-contradiction, unsupported claim, or logical gap — in ONE short sentence a participant "
           u"could act on right now. Be specific to what was said. If there is nothing worth flagging, reply with "
           u"exactly NONE."_s;
}

QString userPrompt(const QString &transcript)
{
    return u"Recent transcript:\n"_s + transcript;
}

std::optional<QString> parse(const QString &reply)
{
    const QString trimmed = text::trimmed(reply);
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    // A reply made only of wrappers, such as "...", moves begin up to end; the second loop then
    // stops at once and the note is empty.
    while (begin < end && isNoteWrapper(trimmed.at(begin)))
        ++begin;
    while (end > begin && isNoteWrapper(trimmed.at(end - 1)))
        --end;
    const QString note = trimmed.mid(begin, end - begin);
    if (note.isEmpty())
        return std::nullopt;
    const QString upper = text::uppercased(note);
    // "None." loses its full stop above and matches here. The space in the prefix keeps words such
    // as "Nonetheless" from matching.
    if (upper == u"NONE"_s || upper.startsWith(u"NONE "_s))
        return std::nullopt;
    return text::prefixCharacters(note, noteCharacters);
}

} // namespace velmora::RhetoricWatch
