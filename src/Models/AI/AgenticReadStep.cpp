/*
 * Turns the records of one answer's reads into text, in two separate forms. Raw names go to
 * strings and back through one table per enum, so the two directions share their spelling. The
 * readable wording comes from switches instead, and Turn::sourceNote joins it into at most two
 * lines, one for reads made and one for reads refused.
 */
#include "Models/AI/AgenticReadStep.h"

#include "Models/Coding/RawValueEnum.h"

#include <QStringList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::AgenticReadStep {

namespace {

// Both conversions of Refusal go through this table, so a new enumerator needs a row here as well
// as a case in explanation.
constexpr std::array refusalNames {
    std::pair { Refusal::budgetSpent, u"budgetSpent" },
    std::pair { Refusal::notAReadTool, u"notAReadTool" },
    std::pair { Refusal::deadlinePassed, u"deadlinePassed" },
    std::pair { Refusal::unknownTool, u"unknownTool" },
    std::pair { Refusal::invalidArguments, u"invalidArguments" },
    std::pair { Refusal::unsupportedSchema, u"unsupportedSchema" },
    std::pair { Refusal::cancelled, u"cancelled" },
};

constexpr std::array failureNames {
    std::pair { Failure::failed, u"failed" },
    std::pair { Failure::timedOut, u"timedOut" },
    std::pair { Failure::cancelled, u"cancelled" },
};

QString failureLabel(Failure failure)
{
    switch (failure) {
    case Failure::failed:
        return u"lookup failed"_s;
    case Failure::timedOut:
        return u"lookup timed out"_s;
    // Falls out to the return below the switch, which gives the function a value on every path
    // without a default label.
    case Failure::cancelled:
        break;
    }
    return u"lookup cancelled"_s;
}

} // namespace

QString rawValue(Refusal refusal)
{
    return rawValueIn(refusalNames, refusal);
}

std::optional<Refusal> refusalFromRawValue(const QString &raw)
{
    return enumFromRawValueIn<Refusal>(refusalNames, raw);
}

QString rawValue(Failure failure)
{
    return rawValueIn(failureNames, failure);
}

std::optional<Failure> failureFromRawValue(const QString &raw)
{
    return enumFromRawValueIn<Failure>(failureNames, raw);
}

QString explanation(Refusal refusal, bool changeOffered)
{
    switch (refusal) {
    case Refusal::budgetSpent:
        // The number follows lookupLimit: at 3 the text ends in "limit of 3 lookups".
        return u"reached this answer's limit of "_s + QString::number(lookupLimit) + u" lookups"_s;
    case Refusal::notAReadTool:
        // Nothing is held for later: a change runs only when the user picks it among the answer's
        // actions, and most tools that change data never become one.
        if (changeOffered)
            return u"that tool can change data, so it was not run; the user can ask for the change through the "
                   u"answer's actions"_s;
        return u"that tool can change data, so it was not run"_s;
    case Refusal::deadlinePassed:
        return u"not enough time left in this turn to finish the lookup"_s;
    case Refusal::unknownTool:
        return u"no connected app offers that tool"_s;
    case Refusal::invalidArguments:
        return u"required inputs are missing or do not match the current tool schema"_s;
    case Refusal::unsupportedSchema:
        return u"the current input schema cannot be validated safely"_s;
    case Refusal::cancelled:
        break;
    }
    return u"this lookup was cancelled"_s;
}

QString Turn::sourceNote() const
{
    QStringList lines;
    if (!attributions.isEmpty()) {
        QStringList labels;
        for (const Attribution &read : attributions) {
            QString label = read.server + u" · "_s + read.tool;
            // A failure wins over a missing result, so a read that timed out is labelled "server ·
            // tool (lookup timed out)" without "(no result)" after it.
            if (read.failure)
                label += u" ("_s + failureLabel(*read.failure) + u')';
            else if (!read.producedResult)
                label += u" (no result)"_s;
            labels.append(label);
        }
        lines.append(u"Consulted: "_s + labels.join(u", "_s));
    }
    if (!refusals.isEmpty()) {
        QStringList reasons;
        // The flag goes along with every reason, but explanation looks at it only for
        // notAReadTool.
        for (const Refusal refusal : refusals)
            reasons.append(explanation(refusal, refusedChangesOffered));
        lines.append(u"Not consulted: "_s + reasons.join(u"; "_s));
    }
    // Joining puts a line break only between two lines, so a turn with just refusals starts
    // directly with "Not consulted: ".
    return lines.join(u'\n');
}

} // namespace velmora::AgenticReadStep
