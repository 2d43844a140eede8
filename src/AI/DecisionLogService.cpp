#include "DecisionLogService.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::DecisionLogService {

namespace {

constexpr qsizetype decisionLogSmallestCap = 400;

bool decisionLogHasText(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

QString decisionLogLine(const LedgerDecision &decision)
{
    QString line = u"\u2022 "_s + text::prefixCharacters(decision.decidedAt.value_or(decision.createdAt), 10) + u" ["_s
        + decision.status + u"] "_s + decision.title;
    if (decisionLogHasText(decision.statement))
        line += u" \u2014 "_s + text::prefixCharacters(*decision.statement, 140);
    if (decisionLogHasText(decision.outcome))
        line += u" (outcome: "_s + text::prefixCharacters(*decision.outcome, 80) + u")"_s;
    return line;
}

} // namespace

QString renderForGrounding(const QList<LedgerDecision> &decisions, qsizetype cap)
{
    static const QString header
        = u"Your team's logged decisions (newest first) \u2014 flag anything that reopens or contradicts one:"_s;
    qsizetype budget = std::max(cap, decisionLogSmallestCap) - text::characterCount(header);
    QStringList lines;
    for (const LedgerDecision &decision : decisions) {
        const QString line = decisionLogLine(decision);
        const qsizetype cost = text::characterCount(line) + 1;
        if (budget - cost < 1)
            break;
        lines.append(line);
        budget -= cost;
    }
    if (lines.isEmpty())
        return {};
    return header + u"\n"_s + lines.join(u'\n');
}

} // namespace velmora::DecisionLogService
