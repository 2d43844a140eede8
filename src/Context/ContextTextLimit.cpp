/*
 * Cuts reader output to the shared character budget and words the notice that tells the user where
 * it stopped.
 */
#include "ContextTextLimit.h"

#include "OfficeDocument.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextTextLimit {

static_assert(characters == OfficeDocument::characterBudget);

QString cutNotice(const QString &unit, const QString &fix)
{
    return u"\n\n"_s + OfficeDocument::budgetNotice(unit, fix);
}

QString bounded(QString text, bool more, const QString &unit, const QString &fix)
{
    // A wholly blank text returns below before any notice is added, even when more is set.
    qsizetype lead = 0;
    while (lead < text.size() && text.at(lead).isSpace())
        ++lead;
    if (lead == text.size())
        return text;
    // With 10 leading blanks, 60,010 characters still pass uncut; one more and the blanks go and
    // 60,000 characters are kept.
    if (text::characterCount(text) - lead > characters) {
        // The blank start goes: it would be trimmed anyway, and the kept text stays within the limit.
        text = text::prefixCharacters(text.mid(lead), characters);
        more = true;
    }
    if (more)
        text += cutNotice(unit, fix);
    return text;
}

QString documentUnit()
{
    return u"Paragraphs"_s;
}

QString documentFix()
{
    return u"Split the document, or copy just the part you need into a new one, and add that."_s;
}

} // namespace velmora::ContextTextLimit
