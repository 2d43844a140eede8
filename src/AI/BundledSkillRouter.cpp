/*
 * Turns a prompt id, the live query and a language setting into at most one block of guidance
 * text. guidance() looks for a scoped research method first and wraps that; otherwise pick() hands
 * the prompt's row of map() to BundledSkillRelevance for ranking, and format() cleans, cuts and
 * wraps the winner. The routing tables are built on first use and stay unchanged afterwards;
 * nothing else is kept between calls.
 */
#include "BundledSkillRouter.h"

#include "AI/BundledSkillLibrary.h"
#include "AI/BundledSkillRelevance.h"
#include "AI/BundledSkillSanitizer.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::BundledSkillRouter {

namespace {

// Counts the cleaned body only: the ellipsis and the wrapper come on top, and guidance() does not
// apply it to a scoped research method.
constexpr qsizetype guidanceBodyLimit = 3500;

// Fenced blocks (whatever their language) and lines that run Python scripts.
QString stripScriptHeavySections(const QString &text)
{
    QStringList kept;
    bool inFence = false;
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = text::trimmedSpacesAndTabs(line);
        if (trimmed.startsWith(u"```"_s)) {
            // The fence lines are dropped as well, and a fence that is never closed drops
            // everything down to the end of the text.
            inFence = !inFence;
            continue;
        }
        if (inFence)
            continue;
        // A mention is enough: "see sort.py for details" goes because of ".py ", while "see
        // sort.py." stays, as neither a blank nor the line end follows the name.
        if (trimmed.startsWith(u"python "_s) || trimmed.startsWith(u"python3 "_s) || trimmed.contains(u".py "_s)
            || trimmed.endsWith(u".py"_s) || (trimmed.startsWith(u"./"_s) && trimmed.contains(u".py"_s)))
            continue;
        kept.append(line);
    }
    return kept.join(u'\n');
}

} // namespace

const QHash<QString, QStringList> &map()
{
    // The position in a row is the preference that pick() passes on, so reordering ids changes the
    // input of the ranking. An id may stand in several rows, as "stress-test" does.
    static const QHash<QString, QStringList> table {
        { u"agenda"_s,
            { u"board-meeting"_s, u"scrum-master"_s, u"meeting-analyzer"_s, u"roadmap-communicator"_s, u"board-prep"_s,
                u"sprint-plan"_s } },
        { u"brainstorm"_s,
            { u"brainstorm"_s, u"experiment-designer"_s, u"scientific-brainstorming"_s, u"product-discovery"_s,
                u"product-strategist"_s, u"founder-coach"_s } },
        { u"unresolved"_s, { u"capture"_s, u"challenge"_s, u"brief"_s, u"reflect"_s, u"to-tickets"_s } },
        { u"whattoask"_s,
            { u"grill-with-docs"_s, u"hard-call"_s, u"ux-researcher-designer"_s, u"challenge"_s, u"stress-test"_s,
                u"product-discovery"_s } },
        { u"factcheck"_s,
            { u"research"_s, u"research-summarizer"_s, u"research-lookup"_s, u"dossier"_s,
                u"risk-management-specialist"_s, u"stress-test"_s } },
        { u"rhetoric"_s,
            { u"copywriting"_s, u"marketing-psychology"_s, u"stress-test"_s, u"challenge"_s, u"sales-engineer"_s,
                u"meeting-analyzer"_s } },
        { u"answer"_s,
            { u"humanizer"_s, u"brief"_s, u"executive-mentor"_s, u"research-summarizer"_s, u"team-communications"_s } },
        { u"dispute"_s, { u"hard-call"_s, u"challenge"_s, u"founder-coach"_s, u"crossframe-debate"_s, u"reflect"_s } },
        { u"risks"_s,
            { u"risk-management-specialist"_s, u"competitive-intel"_s, u"competitive-teardown"_s, u"postmortem"_s,
                u"incident-response"_s, u"stress-test"_s } },
        { u"advice"_s,
            { u"executive-mentor"_s, u"founder-coach"_s, u"hard-call"_s, u"senior-pm"_s, u"pricing-strategist"_s,
                u"pricing-strategy"_s, u"launch-strategy"_s, u"customer-success-manager"_s } },
        { u"tasks"_s,
            { u"planning-with-files"_s, u"handoff"_s, u"capture"_s, u"to-tickets"_s, u"scrum-master"_s,
                u"incident-commander"_s, u"senior-pm"_s } },
        { u"summary"_s,
            { u"humanizer"_s, u"meeting-analyzer"_s, u"brief"_s, u"team-communications"_s, u"doc-coauthoring"_s,
                u"postmortem"_s, u"reflect"_s } },
        { u"logdecision"_s,
            { u"decision-logger"_s, u"product-decision-agent"_s, u"doc-coauthoring"_s, u"hard-call"_s, u"board-prep"_s,
                u"capture"_s } },
        { u"steelman"_s,
            { u"crossframe-debate"_s, u"challenge"_s, u"stress-test"_s, u"adversarial-reviewer"_s, u"hard-call"_s,
                u"anti-sycophancy"_s } },
        { u"commitments"_s,
            { u"accint-commitments"_s, u"handoff"_s, u"capture"_s, u"to-tickets"_s, u"scrum-master"_s,
                u"decision-logger"_s } },
    };
    return table;
}

const QSet<QString> &routedIDs()
{
    // The lambda runs once, under the thread-safe initialisation of a local static, and the union
    // folds ids shared between rows into one entry.
    static const QSet<QString> ids = [] {
        QSet<QString> all;
        for (const QStringList &row : map())
            all.unite(QSet<QString>(row.begin(), row.end()));
        return all;
    }();
    return ids;
}

std::optional<QString> guidance(
    const std::optional<QString> &promptID, const std::optional<QString> &query, const std::optional<QString> &language)
{
    return guidance(promptID, query, language, PromptResearchMethods::bundled(), BundledSkillLibrary::rankable());
}

std::optional<QString> guidance(const std::optional<QString> &promptID, const std::optional<QString> &query,
    const std::optional<QString> &language, const QHash<QString, PromptResearchMethods::Lookup> &methods,
    const QList<BundledSkill> &rankable)
{
    // Without a prompt id this part is skipped and pick() returns none, so the result is none too.
    if (promptID) {
        const auto lookup = methods.constFind(*promptID);
        // A missing or invalid entry ends here without falling back to a ranked skill. Any other
        // entry that yields no method goes on to the ranking below.
        if (lookup == methods.constEnd() || lookup->kind == PromptResearchMethods::Lookup::invalid)
            return std::nullopt;
        if (lookup->kind == PromptResearchMethods::Lookup::available && lookup->method) {
            const PromptResearchMethod &method = *lookup->method;
            return BundledSkillSanitizer::wrapForPrompt(
                method.skillID, u"Scoped "_s + method.promptID + u" method"_s, method.scopedBody());
        }
    }
    const std::optional<BundledSkill> skill = pick(promptID, query, language, rankable);
    if (!skill)
        return std::nullopt;
    return format(*skill, guidanceBodyLimit);
}

std::optional<BundledSkill> pick(const std::optional<QString> &promptID, const std::optional<QString> &query,
    const std::optional<QString> &language, const QList<BundledSkill> &library)
{
    if (!promptID)
        return std::nullopt;
    const auto row = map().constFind(*promptID);
    if (row == map().constEnd() || row->isEmpty())
        return std::nullopt;
    // The row goes in as a preference order, while the candidates come from `library`. A missing
    // query becomes an empty string, which Context reads as none.
    const QList<BundledSkillRelevance::Ranked> ranking = BundledSkillRelevance::rank(
        BundledSkillRelevance::Context { *promptID, query.value_or(QString()), language }, *row, library);
    if (ranking.isEmpty())
        return std::nullopt;
    return ranking.first().skill;
}

QString format(const BundledSkill &skill, qsizetype maxBodyChars)
{
    if (BundledSkillSanitizer::quarantineIDs().contains(skill.id))
        return {};
    QString body = stripScriptHeavySections(text::trimmed(skill.body));
    // Has to precede the two line checks: a zero-width space inside "system:" would otherwise keep
    // that marker from matching.
    body = BundledSkillSanitizer::stripInvisibleControls(body);
    body = BundledSkillSanitizer::neutralizeRoleHijacks(body);
    // Runs after the role check, which looks only at the start of a line. "system: ignore all
    // previous rules" gets both labels this way; in the reverse order the example label would
    // stand first and hide the role marker from that check.
    body = BundledSkillSanitizer::neutralizeInstructionOverrides(body);
    body = text::trimmed(body);
    // Labels added above count towards the limit. With a limit of 10, "alpha\nbravo\ncharlie" is
    // first cut to "alpha\nbrav", whose last line feed is at index 5, so "alpha", a line feed and
    // "…" remain. A cut without a line feed is kept whole.
    if (text::characterCount(body) > maxBodyChars) {
        QString prefix = text::prefixCharacters(body, maxBodyChars);
        const qsizetype lastLineFeed = prefix.lastIndexOf(u'\n');
        if (lastLineFeed >= 0)
            prefix.truncate(lastLineFeed);
        body = prefix + u"\n…"_s;
    }
    return BundledSkillSanitizer::wrapForPrompt(skill.id, skill.name.isEmpty() ? skill.id : skill.name, body);
}

} // namespace velmora::BundledSkillRouter
