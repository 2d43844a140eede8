/*
 * Builds the panel's wording from the arguments alone and tests whether a typed name or link has
 * any content; no state is kept between calls.
 */
#include "ContextPanelCopy.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextPanelCopy {

QString deleteSetWarning(int preparedMeetings)
{
    const QString base = u"The files and notes saved in this set are removed. This cannot be undone."_s;
    if (preparedMeetings == 0)
        return base;
    // One meeting needs its own sentence because the verb and pronoun change with the count. With
    // 3, the last return adds "3 prepared meetings use this set and will lose their context."
    if (preparedMeetings == 1)
        return base + u" One prepared meeting uses this set and will lose its context."_s;
    return base + u" "_s + QString::number(preparedMeetings)
        + u" prepared meetings use this set and will lose their context."_s;
}

QString saveSetTitle()
{
    return u"Save context set"_s;
}

QString saveSetExplanation()
{
    return u"Save the current files + notes as a reusable set you can apply to a future call."_s;
}

QString saveSetPlaceholder()
{
    return u"e.g. Acme weekly sync"_s;
}

bool canSaveSet(const QString &name)
{
    // Trims a copy for the test only, so the caller still holds the name with its outer white
    // space.
    return !name.trimmed().isEmpty();
}

QString removeFileLabel(const QString &fileName)
{
    return u"Remove "_s + fileName;
}

QString suggestionSymbol(ContextSuggestionEngine::Kind::Case kind)
{
    // Any kind other than a context set gets the document symbol.
    return kind == ContextSuggestionEngine::Kind::contextSet ? u"square.stack.3d.up"_s : u"doc.text"_s;
}

QString attachSuggestionLabel(const QString &title)
{
    return u"Attach "_s + title;
}

QString dismissSuggestionLabel(const QString &title)
{
    return u"Dismiss suggestion "_s + title;
}

QString dismissSuggestionTooltip()
{
    return u"Dismiss — it will not be suggested again"_s;
}

bool canAddLink(const QString &link)
{
    // Only emptiness is tested; the text need not be a well-formed link.
    return !link.trimmed().isEmpty();
}

} // namespace velmora::ContextPanelCopy
