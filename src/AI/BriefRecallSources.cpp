/*
 * Turns saved calls into short source texts for a brief about one upcoming meeting, each tagged
 * with a kind and the meeting's title. The public functions share no state. commitments() and
 * questions() first narrow the sessions through relatedCalls(), while build() goes straight to
 * recall and repeatedPromises() relies on title matching alone. Each function then filters, orders
 * where it has to, and cuts to its own limit. A blank meeting title gives an empty list in every
 * case.
 */
#include "AI/BriefRecallSources.h"

#include "Models/OpenCommitments.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Text/MediumDate.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::BriefRecallSources {

namespace {

using Scope = DecisionRecallService::EvidenceScope;

constexpr qsizetype recallLimit = 3;
constexpr qsizetype commitmentLimit = 5;
constexpr qsizetype questionLimit = 3;
constexpr qsizetype promiseLimit = 5;
constexpr double titleThreshold = 0.34;

QString origin(const QString &title, const QString &date)
{
    return u"["_s + title + u" \u00B7 "_s + date + u"] "_s;
}

bool matchesByTitle(const SavedSession &session, const QString &query)
{
    // relatedCalls() and repeatedPromises() both come through here, so they agree on which calls
    // match by title.
    return OpenCommitments::titlesMatch(session.displayTitle(), query, titleThreshold);
}

// The calls recall finds for the meeting, with every call whose title matches it; none for a
// blank title or when only transcripts may be read.
QSet<QUuid> relatedCalls(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder, Scope scope)
{
    const QString query = text::trimmed(meeting.title);
    if (query.isEmpty() || scope == Scope::transcriptOnly)
        return {};
    QSet<QUuid> related;
    // The limit of 3 holds for the recall hits only. Title matches are added on top without a
    // limit, so five matching calls and one other recalled call give six ids; the set absorbs
    // calls found both ways.
    for (const DecisionRecallService::RecallHit &hit :
        DecisionRecallService::recall(query, sessions, embedder, recallLimit, Scope::all))
        related.insert(hit.sessionID);
    for (const SavedSession &session : sessions)
        if (matchesByTitle(session, query))
            related.insert(session.id);
    return related;
}

} // namespace

QList<BriefService::Source> build(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder, Scope scope)
{
    const QString query = text::trimmed(meeting.title);
    if (query.isEmpty())
        return {};
    const MediumDate date;
    QList<BriefService::Source> sources;
    // The caller's scope goes on to recall here, so a transcript-only brief can still get excerpts
    // although the other functions return nothing for it.
    for (const DecisionRecallService::RecallHit &hit :
        DecisionRecallService::recall(query, sessions, embedder, recallLimit, scope))
        sources.append(
            { u"prior-meetings"_s, origin(hit.sessionTitle, date(hit.startedAt)) + hit.excerpt, meeting.title });
    return sources;
}

QList<BriefService::Source> commitments(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder, Scope scope)
{
    const QSet<QUuid> related = relatedCalls(meeting, sessions, embedder, scope);
    if (related.isEmpty())
        return {};
    QList<OpenCommitments::Commitment> kept;
    for (OpenCommitments::Commitment &commitment : OpenCommitments::all(sessions))
        if (related.contains(commitment.sessionID))
            kept.append(std::move(commitment));
    // The sort has to come before the cut below, or mid() would drop commitments by list position
    // instead of age. Equal times keep the order in which they were collected.
    std::stable_sort(
        kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.promisedAt > b.promisedAt; });
    const MediumDate date;
    QList<BriefService::Source> sources;
    for (const OpenCommitments::Commitment &commitment : kept.mid(0, commitmentLimit)) {
        // Gives, for example, "[Budget · date] Send figures — no owner, due Friday"; the due part
        // is left out when there is none.
        QString line = origin(commitment.sessionTitle, date(commitment.promisedAt)) + commitment.title + u" \u2014 "_s
            + commitment.owner.value_or(u"no owner"_s);
        if (commitment.due)
            line += u", due "_s + *commitment.due;
        sources.append({ u"open-commitments"_s, line, meeting.title });
    }
    return sources;
}

QList<BriefService::Source> questions(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder, Scope scope)
{
    const QSet<QUuid> related = relatedCalls(meeting, sessions, embedder, scope);
    if (related.isEmpty())
        return {};
    // Pointers spare copying whole sessions. They point into the caller's list, which must stay
    // unchanged until this function returns.
    QList<const SavedSession *> calls;
    for (const SavedSession &session : sessions)
        if (related.contains(session.id))
            calls.append(&session);
    std::stable_sort(
        calls.begin(), calls.end(), [](const auto *a, const auto *b) { return a->startedAt > b->startedAt; });
    const MediumDate date;
    QList<BriefService::Source> sources;
    for (const SavedSession *session : std::as_const(calls)) {
        const QString prefix = origin(session->displayTitle(), date(session->startedAt));
        for (const QString &question : session->openQuestions.value_or(QStringList())) {
            // The limit counts questions over all calls. With two in the newest call and two in
            // the next, the result holds two and then one, and older calls are not read.
            if (sources.size() >= questionLimit)
                return sources;
            sources.append({ u"open-questions"_s, prefix + u"Left unresolved: "_s + question, meeting.title });
        }
    }
    return sources;
}

QList<BriefService::Source> repeatedPromises(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, Scope scope)
{
    const QString query = text::trimmed(meeting.title);
    if (query.isEmpty() || scope == Scope::transcriptOnly)
        return {};
    // Both sides of the later comparison go through OpenCommitments::key(), so an action item and
    // a promise are compared in the same form.
    QSet<QString> keys;
    bool anyMatch = false;
    for (const SavedSession &session : sessions) {
        if (!matchesByTitle(session, query))
            continue;
        anyMatch = true;
        if (session.followUp)
            for (const SavedActionItem &item : session.followUp->actionItems)
                keys.insert(OpenCommitments::key(item.title));
    }
    if (!anyMatch)
        return {};
    const MediumDate date;
    QList<BriefService::Source> sources;
    // The promises are gathered from all sessions, not just the matching ones, so a count may
    // include calls with other titles. The matching calls only decide which promises are shown.
    for (const OpenCommitments::RepeatedPromise &promise : OpenCommitments::repeatedPromises(sessions)) {
        if (!keys.contains(OpenCommitments::key(promise.title)))
            continue;
        sources.append({ u"open-commitments"_s,
            u"STILL OPEN \u2014 promised "_s + QString::number(promise.count) + u"\u00D7 since "_s
                + date(promise.firstPromisedAt) + u": "_s + promise.title + u" ("_s
                + promise.owner.value_or(u"no owner"_s) + u")"_s,
            meeting.title });
        if (sources.size() >= promiseLimit)
            break;
    }
    return sources;
}

} // namespace velmora::BriefRecallSources
