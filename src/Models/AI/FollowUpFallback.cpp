/*
 * Picks follow-up chips from the catalogue by fixed rules. Ids suggested by the answer's text come
 * first, then those tied to the prompt that produced it, then the defaults; the merged list is
 * looked up in the catalogue, and catalogue order fills the places still free. The tables and
 * patterns are built once and then only read, so a call leaves nothing behind for the next.
 */
#include "FollowUpFallback.h"

#include "Models/AI/FollowUpService.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::FollowUpFallback {

namespace {

bool containsAnyOf(const QString &text, std::initializer_list<QString> needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const QString &needle) { return text.contains(needle); });
}

} // namespace

const QHash<QString, QStringList> &byOrigin()
{
    static const QHash<QString, QStringList> table = {
        { u"summary"_s, { u"tasks"_s, u"unresolved"_s, u"risks"_s } },
        { u"whattoask"_s, { u"factcheck"_s, u"risks"_s, u"agenda"_s } },
        { u"tasks"_s, { u"logdecision"_s, u"commitments"_s, u"summary"_s } },
        { u"risks"_s, { u"advice"_s, u"tasks"_s, u"steelman"_s } },
        { u"brainstorm"_s, { u"advice"_s, u"risks"_s, u"tasks"_s } },
        { u"advice"_s, { u"steelman"_s, u"risks"_s, u"tasks"_s } },
        { u"steelman"_s, { u"dispute"_s, u"risks"_s, u"advice"_s } },
        { u"factcheck"_s, { u"risks"_s, u"unresolved"_s, u"summary"_s } },
        { u"rhetoric"_s, { u"steelman"_s, u"dispute"_s, u"factcheck"_s } },
        { u"dispute"_s, { u"logdecision"_s, u"steelman"_s, u"advice"_s } },
        { u"unresolved"_s, { u"whattoask"_s, u"tasks"_s, u"agenda"_s } },
        { u"agenda"_s, { u"whattoask"_s, u"unresolved"_s, u"tasks"_s } },
        { u"logdecision"_s, { u"tasks"_s, u"commitments"_s, u"risks"_s } },
        { u"commitments"_s, { u"tasks"_s, u"unresolved"_s, u"logdecision"_s } },
        { u"answer"_s, { u"whattoask"_s, u"factcheck"_s, u"unresolved"_s } },
    };
    return table;
}

const QStringList &defaultFollowUps()
{
    static const QStringList list = { u"summary"_s, u"whattoask"_s, u"tasks"_s };
    return list;
}

// The order of the tests is the order of preference, since suggestions() puts these ids first and
// stops at its limit. One text can set off several: "[OWNER?]" gives "tasks" and, through its
// question mark, also "whattoask".
QStringList contentLed(const QString &answer)
{
    static const QRegularExpression percentage(
        u"\\b\\d+([.,]\\d+)?\\s?%"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression money(u"[$€£]\\s?\\d"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QString lowered = text::lowercased(answer);
    QStringList ids;
    if (containsAnyOf(answer, { u"[OWNER?]"_s, u"[DUE?]"_s }) || containsAnyOf(lowered, { u"tbd"_s, u"unassigned"_s }))
        ids << u"tasks"_s;
    if (percentage.match(answer).hasMatch() || money.match(answer).hasMatch())
        ids << u"factcheck"_s;
    if (answer.contains(u'?'))
        ids << u"whattoask"_s;
    if (containsAnyOf(lowered, { u"open question"_s, u"parking lot"_s, u"blocked"_s, u"unresolved"_s }))
        ids << u"unresolved"_s;
    return ids;
}

QList<QuickPrompt> suggestions(const std::optional<QString> &promptID, const QString &answer,
    const QSet<QString> &excluding, const QList<QuickPrompt> &catalog)
{
    const std::optional<QString> origin = promptID ? std::optional(text::lowercased(*promptID)) : std::nullopt;
    // The table's keys are lower case, hence the lowered origin; an id without an entry gets the
    // defaults.
    const QStringList originList = origin ? byOrigin().value(*origin, defaultFollowUps()) : defaultFollowUps();

    QStringList candidates;
    // A repeated id keeps its first, strongest place. For origin "summary" and the answer "Churn
    // is 5%?" the list becomes factcheck, whattoask, tasks, unresolved, risks, summary.
    for (const QStringList &list : { contentLed(answer), originList, defaultFollowUps() }) {
        for (const QString &id : list) {
            if (!candidates.contains(id))
                candidates << id;
        }
    }

    // Holds pointers into the caller's catalogue, which must stay unchanged while they are in use;
    // the first of two prompts with the same id wins.
    QHash<QString, const QuickPrompt *> index;
    for (const QuickPrompt &prompt : catalog) {
        if (!index.contains(prompt.id))
            index.insert(prompt.id, &prompt);
    }

    const int limit = FollowUpService::followUpCount;
    QList<QuickPrompt> chosen;
    QSet<QString> taken;
    const auto take = [&](const QuickPrompt &prompt) {
        chosen.append(prompt);
        taken.insert(prompt.id);
    };
    for (const QString &id : candidates) {
        if (chosen.size() == limit)
            break;
        if (id == origin || excluding.contains(id) || taken.contains(id))
            continue;
        if (const QuickPrompt *prompt = index.value(id))
            take(*prompt);
    }
    // Fills the remaining places in catalogue order: first with prompts that are not excluded,
    // then with excluded ones too, so a repeat is preferred to an empty place. The origin stays
    // out in both rounds, and a small catalogue can still give fewer than the limit.
    for (const bool skipExcluded : { true, false }) {
        for (const QuickPrompt &prompt : catalog) {
            if (chosen.size() == limit)
                return chosen;
            if (prompt.id == origin || taken.contains(prompt.id) || (skipExcluded && excluding.contains(prompt.id)))
                continue;
            take(prompt);
        }
    }
    return chosen;
}

} // namespace velmora::FollowUpFallback
