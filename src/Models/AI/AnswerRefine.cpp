/*
 * Names the two ways to refine an answer and decides by prompt ID whether refining is open to it.
 */
#include "AnswerRefine.h"

#include "Models/Coding/RawValueEnum.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::AnswerRefine {

QString Kind::rawValue() const
{
    return value == condense ? u"condense"_s : u"elaborate"_s;
}

std::optional<Kind> Kind::fromRawValue(const QString &raw)
{
    return enumFromRawValue<Kind>(raw);
}

QList<Kind> Kind::allCases()
{
    return { condense, elaborate };
}

const QSet<QString> &structuredPromptIDs()
{
    // Entries must be lower case, because canRefine lower-cases the ID before the lookup.
    static const QSet<QString> ids { u"logdecision"_s, u"factcheck"_s, u"agenda"_s, u"tasks"_s, u"commitments"_s,
        u"dispute"_s, u"coachme"_s };
    return ids;
}

bool canRefine(const std::optional<QString> &promptID)
{
    // An answer with a missing or empty prompt ID can be refined, as no structured prompt is tied
    // to it.
    if (!promptID || promptID->isEmpty())
        return true;
    return !structuredPromptIDs().contains(text::lowercased(*promptID));
}

} // namespace velmora::AnswerRefine
