/*
 * Writes a Markdown digest of the calls within a time window, shaped for one of three audiences.
 * Both public builders hand accessors to one shared template, which selects the calls in the
 * window and collects their titles, records and scored passages in a single pass. It then appends
 * the heading, the meeting list, decisions, commitments and, for the team, repeated promises.
 * Sections without entries are left out, and a window without calls ends the digest early.
 */
#include "Models/AI/WeeklyDigest.h"

#include "Models/AI/ConsequenceRanker.h"
#include "Models/OpenCommitments.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Text/MediumDate.h"
#include "Platform/Text/UnicodeText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::WeeklyDigest {

namespace {

constexpr qsizetype shortLength = 240;
constexpr qsizetype decisionLimit = 8;
constexpr qsizetype commitmentLimit = 15;
constexpr qsizetype promiseLimit = 8;

struct Passage
{
    QString text;
    int score = 0;
    QString callTitle;
};

// Investors see only passages with a clearly higher score, while the other audiences share the
// lower bar.
int minimumScore(Audience audience)
{
    return audience == Audience::investor ? 30 : 10;
}

// The closing line of a list cut to `shown` entries; none when nothing was left out.
std::optional<QString> overflowNote(qsizetype total, qsizetype shown)
{
    if (shown >= total)
        return std::nullopt;
    return u"- …and "_s + QString::number(total - shown) + u" more"_s;
}

// Both ends are included, and an invalid date is never inside.
bool inWindow(const QDateTime &date, const QDateTime &start, const QDateTime &now)
{
    return date.isValid() && start <= date && date <= now;
}

void appendPassages(QList<Passage> &passages, const QString &digest, const QString &callTitle, int minimum)
{
    if (digest.isEmpty())
        return;
    // Passages are separated by blank lines, and each is scored by itself. One digest can
    // therefore contribute several passages, all with the same call title.
    for (const QString &piece : digest.split(u"\n\n"_s)) {
        const QString text = piece.trimmed();
        if (text.isEmpty())
            continue;
        const int score = ConsequenceRanker::score(text);
        if (score >= minimum)
            passages.append({ text, score, callTitle });
    }
}

// `calls` are those of the window: a commitment is promised when its call started.
void appendCommitments(QStringList &lines, Audience audience, const QList<SavedSession> &calls, const QDateTime &start,
    const QDateTime &now)
{
    if (audience == Audience::investor)
        return;
    QList<OpenCommitments::Commitment> listed;
    for (OpenCommitments::Commitment &commitment : OpenCommitments::all(calls)) {
        if (!inWindow(commitment.promisedAt, start, now))
            continue;
        // Stakeholders get only commitments with both an owner and a due date. The stakeholder
        // line below dereferences both without a check and depends on this filter.
        if (audience == Audience::stakeholder && !(commitment.owner && commitment.due))
            continue;
        listed.append(std::move(commitment));
    }
    if (listed.isEmpty())
        return;
    // The team list puts the latest promise first, and equal dates keep their order. The
    // stakeholder list stays in the order it was gathered.
    if (audience == Audience::team)
        std::stable_sort(
            listed.begin(), listed.end(), [](const auto &a, const auto &b) { return a.promisedAt > b.promisedAt; });
    lines.append(u"\n## Commitments"_s);
    for (qsizetype i = 0; i < std::min(listed.size(), commitmentLimit); ++i) {
        const OpenCommitments::Commitment &commitment = listed.at(i);
        if (audience == Audience::team) {
            QString line = u"- "_s + shortened(commitment.title) + u" — "_s + commitment.owner.value_or(u"no owner"_s);
            if (commitment.due)
                line += u", due "_s + *commitment.due;
            lines.append(line);
        } else {
            lines.append(u"- "_s + shortened(commitment.title) + u" — "_s + *commitment.owner + u" (due "_s
                + *commitment.due + u")"_s);
        }
    }
    // The note counts the entries left after filtering: 20 listed commitments show 15 and then
    // "…and 5 more".
    if (const auto note = overflowNote(listed.size(), commitmentLimit))
        lines.append(*note);
}

void appendRepeatedPromises(QStringList &lines, const QList<SavedSession> &all)
{
    const QList<OpenCommitments::RepeatedPromise> promises = OpenCommitments::repeatedPromises(all);
    if (promises.isEmpty())
        return;
    lines.append(u"\n## Still open from earlier"_s);
    for (qsizetype i = 0; i < std::min(promises.size(), promiseLimit); ++i) {
        const OpenCommitments::RepeatedPromise &promise = promises.at(i);
        lines.append(u"- Promised "_s + QString::number(promise.count) + u"× — "_s + shortened(promise.title) + u" ("_s
            + promise.owner.value_or(u"no owner"_s) + u")"_s);
    }
    if (const auto note = overflowNote(promises.size(), promiseLimit))
        lines.append(*note);
}

// `session(i)` and `callTitle(i)` read the i-th call; `all()` gives every call as a whole record,
// for the promises repeated across them, which are not bound to the window.
template<typename Session, typename CallTitle, typename All>
QString buildOver(Audience audience, qsizetype count, Session session, CallTitle callTitle, All all,
    const QDateTime &now, double window)
{
    // The window is given in seconds and rounded to whole milliseconds, so a window of 604800
    // starts seven days before now.
    const QDateTime start = now.addMSecs(-std::llround(window * 1000));
    QStringList lines;
    {
        const MediumDate date;
        lines.append(u"# "_s + title(audience));
        lines.append(u"_"_s + date(start) + u" – "_s + date(now) + u"_"_s);
    }

    QStringList titles;
    QList<SavedSession> calls;
    QList<Passage> passages;
    const int minimum = minimumScore(audience);
    for (qsizetype i = 0; i < count; ++i) {
        const SavedSession &call = session(i);
        if (!inWindow(call.startedAt, start, now))
            continue;
        titles.append(callTitle(i));
        calls.append(call);
        appendPassages(passages, call.digest, titles.constLast(), minimum);
    }
    // Titles has one entry per call in the window, so it being empty means there is nothing to
    // report, and not even repeated promises are added.
    if (titles.isEmpty()) {
        lines.append(u"\nNo meetings recorded in this window."_s);
        return lines.join(u'\n');
    }
    lines.append(u"\n"_s + QString::number(titles.size()) + (titles.size() == 1 ? u" meeting"_s : u" meetings"_s)
        + u" recorded: "_s + titles.join(u", "_s) + u"."_s);

    if (!passages.isEmpty()) {
        // Highest score first. The sort is stable, so passages with equal scores stay in call
        // order, and the cut to the limit below keeps the strongest. Unlike the other lists, this
        // one gets no closing note about what was left out.
        std::stable_sort(
            passages.begin(), passages.end(), [](const Passage &a, const Passage &b) { return a.score > b.score; });
        lines.append(u"\n## Decisions"_s);
        for (qsizetype i = 0; i < std::min(passages.size(), decisionLimit); ++i) {
            const Passage &passage = passages.at(i);
            QString line = u"- "_s + shortened(passage.text);
            // The investor version leaves the call title off the decision itself, although the
            // meeting list above still names the calls.
            if (audience != Audience::investor)
                line += u" _("_s + passage.callTitle + u")_"_s;
            lines.append(line);
        }
    }

    appendCommitments(lines, audience, calls, start, now);
    // The full set of records is requested only here, so the other audiences never pay for
    // building it.
    if (audience == Audience::team)
        appendRepeatedPromises(lines, all());
    return lines.join(u'\n');
}

} // namespace

const QList<Audience> &audiences()
{
    static const QList<Audience> all { Audience::team, Audience::stakeholder, Audience::investor };
    return all;
}

QString rawValue(Audience audience)
{
    switch (audience) {
    case Audience::team:
        return u"team"_s;
    case Audience::stakeholder:
        return u"stakeholder"_s;
    case Audience::investor:
        return u"investor"_s;
    }
    return u"team"_s;
}

std::optional<Audience> audience(const QString &raw)
{
    // Reverses rawValue by trying each audience, so the spelling is defined in one place. The
    // match is exact, including case.
    for (const Audience candidate : audiences())
        if (rawValue(candidate) == raw)
            return candidate;
    return std::nullopt;
}

QString title(Audience audience)
{
    switch (audience) {
    case Audience::team:
        return u"Team digest"_s;
    case Audience::stakeholder:
        return u"Stakeholder update"_s;
    case Audience::investor:
        return u"Investor update"_s;
    }
    return u"Team digest"_s;
}

QString shortened(const QString &text)
{
    // A string never has more characters than UTF-16 units, so the cheap size test settles most
    // short texts before anything is counted.
    if (text.size() <= shortLength || text::characterCount(text) <= shortLength)
        return text;
    QString cut = text::prefixCharacters(text, shortLength);
    // Goes back to the last space so that no word is cut in half. A text without a space in its
    // first 240 characters is cut right at the limit.
    if (const qsizetype blank = cut.lastIndexOf(u' '); blank >= 0)
        cut.truncate(blank);
    return cut + u"…"_s;
}

QString build(Audience audience, const QList<SavedSession> &sessions, const QDateTime &now, double window)
{
    return buildOver(
        audience, sessions.size(), [&](qsizetype i) -> const SavedSession & { return sessions.at(i); },
        [&](qsizetype i) { return sessions.at(i).displayTitle(); }, [&] { return sessions; }, now, window);
}

QString build(Audience audience, const QList<SavedSessionSummary> &sessions, const QDateTime &now, double window)
{
    // Copies the full records out of the summaries. It is passed on as a function, so the copying
    // waits until the template calls it.
    const auto whole = [&] {
        QList<SavedSession> calls;
        calls.reserve(sessions.size());
        for (const SavedSessionSummary &summary : sessions)
            calls.append(summary.session);
        return calls;
    };
    return buildOver(
        audience, sessions.size(), [&](qsizetype i) -> const SavedSession & { return sessions.at(i).session; },
        [&](qsizetype i) { return sessions.at(i).displayTitle(); }, whole, now, window);
}

} // namespace velmora::WeeklyDigest
