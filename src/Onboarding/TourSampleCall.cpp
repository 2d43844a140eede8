/*
 * Builds the scripted call behind mobileBeta() and turns its prepared parts into the app's own
 * model types. The whole script is filled in by one function and kept for the life of the process.
 * The conversions read it without changing it and return new values; where a time is needed the
 * caller passes it in, so the script itself holds only offsets from the start.
 */
#include "Onboarding/TourSampleCall.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Fills the fields that the tour's suggestions set themselves and leaves the rest of Suggestion at
// its defaults. The evidence is expected to be an excerpt of a script line.
Suggestion question(const QString &title, const QString &detail, const QString &evidence)
{
    Suggestion suggestion;
    suggestion.title = title;
    suggestion.detail = detail;
    suggestion.kind = SuggestionKind::question;
    suggestion.evidence = evidence;
    return suggestion;
}

TourSampleCall makeMobileBeta()
{
    using S = TranscriptSource;
    // Shared by the call and its past-call card, so the two show the same title.
    const QString title = u"Mobile beta — go / no-go"_s;
    // Used three times: as the script line at 63 seconds, as the evidence of the prepared exchange
    // and as the preview of the past-call card. One constant keeps them identical.
    const QString decisionLine
        = u"Then that's the call — the beta ships behind a flag on the 22nd, and Tavila owns the point release fix."_s;

    // The named initialisers must follow the order of the members in the struct, or this does not
    // compile. The inner braces go by position, and neighbouring strings have the same type, so
    // swapping a text and its quote would compile unnoticed. Evidence and quotes repeat words of
    // the script lines exactly; a reworded line needs its excerpts reworded too. The card's "14
    // lines" is likewise typed by hand and matches the 14 entries in `lines`, whose offsets rise
    // from 0 to 83 seconds.
    TourSampleCall call {
        .title = title,
        .goal = u"Decide whether the mobile beta ships this month"_s,
        .lines = {
            { 0, S::system, u"Kelt"_s, u"Right — mobile beta. Where are we?"_s },
            { 5, S::system, u"Tavila"_s, u"QA signed off on everything except the offline sync path."_s },
            { 12, S::mic, u"You"_s, u"How bad is offline sync, realistically?"_s },
            { 17, S::system, u"Tavila"_s,
                u"Maybe four percent of sessions touch it. It's the write queue that worries me, not the read path."_s },
            { 26, S::system, u"Orvin"_s,
                u"Support will feel it if it breaks. We had thirty tickets on this last time."_s },
            { 34, S::system, u"Kelt"_s, u"So do we hold the whole beta for four percent of sessions?"_s },
            { 40, S::system, u"Tavila"_s, u"I'd ship behind a flag on the 22nd and fix it in the point release."_s },
            { 48, S::mic, u"You"_s, u"Orvin, can support live with that?"_s },
            { 52, S::system, u"Orvin"_s, u"If the flag is off by default, yes."_s },
            { 57, S::system, u"Tavila"_s, u"Off by default, on for the internal cohort."_s },
            { 63, S::system, u"Kelt"_s, decisionLine },
            { 72, S::system, u"Orvin"_s, u"I'll write the support note once the date is locked."_s },
            { 78, S::mic, u"You"_s, u"Anything else on this one?"_s },
            { 83, S::system, u"Tavila"_s, u"Nothing from me."_s },
        },
        .preparedSuggestion = question(u"Nobody asked what happens to writes already queued offline"_s,
            u"The flag hides the feature on the 22nd. It does not decide what the client does with writes queued "
            u"before it was switched off — the path support saw thirty tickets on."_s,
            u"I'd ship behind a flag on the 22nd and fix it in the point release"_s),
        .laterSuggestion = question(u"Support's thirty tickets went unchallenged"_s,
            u"Orvin's number set the stakes and nobody asked what those tickets were about — whether the flag "
            u"closes them or only hides them."_s,
            u"We had thirty tickets on this last time"_s),
        .preparedDecision = {
            .text = u"Mobile beta ships behind a flag on the 22nd — off by default, on for the internal cohort. "
                    u"Tavila owns the point-release fix."_s,
            .owner = u"Tavila"_s,
            .evidence = u"the beta ships behind a flag on the 22nd, and Tavila owns the point release fix"_s,
        },
        .preparedNotes = {
            u"Offline sync: ~4% of sessions, write queue is the risk"_s,
            u"Ship 22nd behind a flag, off by default — internal cohort on"_s,
            u"Tavila → point-release fix · Orvin → support note once the date is locked"_s,
        },
        .preparedBriefing = {
            .headline = u"The beta ships on the 22nd behind a flag; offline sync is deferred to a point release"_s,
            .whatChanged = {
                { u"Ship date held: the 22nd, behind a flag that is off by default"_s,
                    u"I'd ship behind a flag on the 22nd and fix it in the point release."_s },
                { u"Tavila owns the point-release fix for offline sync"_s,
                    u"the beta ships behind a flag on the 22nd, and Tavila owns the point release fix."_s },
            },
            .whyItMatters = {
                { u"Support carried thirty tickets on this path last time"_s,
                    u"We had thirty tickets on this last time."_s },
            },
            .nextAction = {
                u"Confirm what happens to writes already queued offline before the flag flips"_s,
                u"The flag hides the feature; it does not decide the queue's fate."_s,
                u"It's the write queue that worries me, not the read path."_s,
            },
            .recap = {
                { u"Where the beta stands"_s, u"QA has signed off on everything but the offline sync path."_s,
                    u"QA signed off on everything except the offline sync path."_s },
                { u"How bad offline sync is"_s, u"About four percent of sessions; the write queue is the worry."_s,
                    u"It's the write queue that worries me, not the read path."_s },
                { u"Ship behind a flag"_s,
                    u"Ship on the 22nd behind a flag, off by default, fix in the point release."_s,
                    u"I'd ship behind a flag on the 22nd and fix it in the point release."_s },
                { u"Who owns what"_s,
                    u"Tavila takes the fix; Orvin writes the support note once the date is locked."_s,
                    u"I'll write the support note once the date is locked."_s },
            },
        },
        .preparedExchange = {
            .question = u"What did Tavila commit to?"_s,
            .answer = u"Tavila proposed shipping the beta behind a flag on the 22nd and took the point-release fix "
                      u"for offline sync — Kelt confirmed it as the call's decision."_s,
            .evidence = decisionLine,
        },
        .pastCallCard = {
            .title = title,
            .meta = u"Yesterday · 12 min · 14 lines · 1 decision"_s,
            .preview = decisionLine,
        },
    };
    return call;
}

// Reduces a list to its items' texts, in order, so that two lists can be compared without their
// quotes. T needs a `text` member that converts to QString.
template<typename T> QStringList texts(const QList<T> &items)
{
    QStringList result;
    result.reserve(items.size());
    for (const auto &item : items)
        result.append(item.text);
    return result;
}

} // namespace

// The reference stays valid until the static is destroyed at exit, so callers need no copy of
// their own.
const TourSampleCall &TourSampleCall::mobileBeta()
{
    // A function-local static is initialised once even under concurrent first use.
    static const TourSampleCall call = makeMobileBeta();
    return call;
}

QList<TranscriptEntry> TourSampleCall::transcriptEntries(const QDateTime &start) const
{
    // The entries keep the script's order. Offsets are rounded to whole milliseconds: a line at 26
    // seconds with a start of 10:00:00 is stamped 10:00:26.000, and an offset of 2.5 would add
    // 2500 ms. Ids are made on each call, so converting twice gives the same lines under different
    // ids; keep one result where ids must stay the same.
    QList<TranscriptEntry> entries;
    entries.reserve(lines.size());
    for (const auto &line : lines)
        entries.append(TranscriptEntry(QUuid::createUuid(), line.source, line.text,
            start.addMSecs(std::llround(line.atSeconds * 1000)), line.speaker));
    return entries;
}

QList<LiveSummaryChapter> TourSampleCall::PreparedBriefing::chapters() const
{
    QList<LiveSummaryChapter> result;
    result.reserve(recap.size());
    // Values go over by position: title, gist, then quote.
    for (const auto &entry : recap)
        result.append({ entry.title, entry.gist, entry.quote });
    return result;
}

LiveSummaryBriefing TourSampleCall::PreparedBriefing::briefing(const QDateTime &now) const
{
    // Serves both point lists below, carrying each text over with its quote; an empty list gives
    // an empty list.
    const auto items = [](const QList<Point> &points) {
        QList<LiveSummaryItem> result;
        result.reserve(points.size());
        for (const auto &point : points)
            result.append({ point.text, point.quote });
        return result;
    };
    // The recap is not part of this result; chapters() supplies it separately.
    LiveSummaryBriefing result;
    result.headline = headline;
    result.whatChanged = items(whatChanged);
    result.whyItMatters = items(whyItMatters);
    result.nextAction = LiveSummaryAction { nextAction.text, nextAction.rationale, nextAction.quote };
    // Taken from the caller rather than the clock, so the same `now` gives the same receipt time.
    result.receivedAt = now;
    result.analysisProfile = CallAnalysisProfile {};
    return result;
}

// Written out because the nested structs have no comparison of their own, so a defaulted one would
// be deleted. Equal here does not mean identical: two briefings that differ in a single quote or
// recap entry still compare equal. The order of the points does count.
bool TourSampleCall::PreparedBriefing::operator==(const PreparedBriefing &other) const
{
    return headline == other.headline && texts(whatChanged) == texts(other.whatChanged)
        && texts(whyItMatters) == texts(other.whyItMatters) && nextAction.text == other.nextAction.text;
}

} // namespace velmora
