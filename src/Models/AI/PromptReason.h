#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// Concrete hooks in what was said (amounts, dates, deadlines, percentages) that give a quick-prompt
// chip its reason. Offsets are UTF-16 units of the examined text.
namespace PromptReason {

// The prompt ids, lower-case, that act on the call's substance and may carry a reason.
const QSet<QString> &actOnSubstance();

struct Hook
{
    QString phrase;
    qsizetype position = 0;

    bool operator==(const Hook &) const = default;
};

struct Match
{
    QString text;
    qsizetype at = 0;

    bool operator==(const Match &) const = default;
};

// The hook that starts last; on a tie money, then date, deadline, percentage.
std::optional<Hook> strongestHook(const QString &text);

QList<Hook> moneyHooks(const QString &text);
QList<Hook> dateHooks(const QString &text);
QList<Hook> deadlineHooks(const QString &text);
QList<Hook> percentHooks(const QString &text);

// Every match of `pattern` in the whole text; none when the pattern does not compile.
QList<Match> matches(const QString &pattern, const QString &text, bool caseInsensitive);

} // namespace PromptReason

} // namespace velmora
