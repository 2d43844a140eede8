// The merge of the app's transcript with an imported one: a bounded prompt with the imported text
// and the connected apps' reads as untrusted data, and a tolerant reading of the answer.

#include "AI/TranscriptEnhancementService.h"

#include "AI/LLMGateway.h"
#include "AI/SystemInstructions.h"
#include "AI/TranscriptMergeParser.h"
#include "Models/MCP/GroundingContextPolicy.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

// Builds one model request from a call's on-device lines, an imported transcript and the connected
// apps' reads, then turns the answer into a fresh list of entries. enhance runs the whole path: it
// cuts the inputs to size, wraps the outside text as untrusted, awaits the gateway, has
// TranscriptMergeParser pick out the summary and entries, and uses recall to judge how much of
// both inputs survived. An answer with usable lines is returned, marked partial if need be; other
// outcomes leave as an exception. No state is kept between calls except the constant system text.
TranscriptEnhancementError::TranscriptEnhancementError(Kind kind, QString detail)
    : Error(u"transcript enhancement failed"_s)
    , m_kind(kind)
    , m_detail(std::move(detail))
{ }

TranscriptEnhancementError TranscriptEnhancementError::unparseable(QString detail)
{
    return { Kind::unparseable, std::move(detail) };
}

TranscriptEnhancementError TranscriptEnhancementError::summaryOnly(QString text)
{
    return { Kind::summaryOnly, std::move(text) };
}

TranscriptEnhancementError TranscriptEnhancementError::emptyFireflies()
{
    return { Kind::emptyFireflies, {} };
}

TranscriptEnhancementError TranscriptEnhancementError::emptyWhisper()
{
    return { Kind::emptyWhisper, {} };
}

TranscriptEnhancementError TranscriptEnhancementError::busy()
{
    return { Kind::busy, {} };
}

QString TranscriptEnhancementError::userMessage() const
{
    switch (m_kind) {
    case Kind::unparseable:
        // The detail lands inside the parentheses, so "no model available" reads "Couldn't merge
        // the transcripts (no model available)."
        return u"Couldn't merge the transcripts ("_s + m_detail + u")."_s;
    case Kind::summaryOnly:
        // Here the detail is the model's own summary, already a sentence for the user, so it is
        // shown unchanged.
        return m_detail;
    case Kind::emptyFireflies:
        return u"Fireflies returned an empty transcript."_s;
    case Kind::emptyWhisper:
        return u"There's no on-device transcript to enhance yet."_s;
    case Kind::busy:
        return u"Transcript enhancement is already running."_s;
    }
    return {};
}

namespace TranscriptEnhancementService {

namespace {

// Applied to the formatted lines, so the time and label in front of each utterance use up part of
// this cap.
constexpr qsizetype whisperCharacterCap = 14'000;
constexpr qsizetype firefliesCharacterCap = 18'000;
constexpr qsizetype digestCharacterCap = 4'000;
// Counts the text of the reads only; the "[server/tool]" heads come on top.
constexpr int groundingCharacterCap = 8'000;
constexpr int groundingSourceCap = 6;
// An answer stopped by this limit lacks the array's closing bracket, which enhance reports as a
// partial result.
constexpr int maxOutputTokens = 8'000;
constexpr qsizetype unparseableDetailCharacters = 240;
// No call lasts a day: a later offset is a model's slip, kept in order at the end of the call.
constexpr double maxOffsetSeconds = 86'400;
// A merge that keeps less than this share of either transcript's words has dropped or replaced
// too much to stand in for the call's transcript.
constexpr double minimumRecall = 0.5;

// The newest `cap` characters, from the first whole line on.
QString newestPart(const QString &text, qsizetype cap)
{
    if (text::characterCount(text) <= cap)
        return text;
    // The cut usually falls inside a line, so everything up to the first line feed goes. With a
    // cap of 7, "aaaa\nbbbb\ncccc" is first cut to "bb\ncccc" and then to "cccc". A cut that falls
    // exactly on a line start loses that line as well, and text without a line feed keeps its
    // broken start.
    QString kept = text::suffixCharacters(text, cap);
    const qsizetype lineFeed = kept.indexOf(u'\n');
    if (lineFeed >= 0)
        kept.remove(0, lineFeed + 1);
    return kept;
}

// Data from outside the call, between the markers the model is told never to obey.
QString untrusted(const QString &text)
{
    // Only the enclosed text is neutralized, before the real markers go around it; neutralizing
    // the joined string would affect the real markers too.
    return PromptWorkflows::untrustedBlockBegin() + u'\n' + PromptWorkflows::untrustedBlockContract() + u'\n'
        + PromptWorkflows::neutralizeUntrustedMarkers(text) + u'\n' + PromptWorkflows::untrustedBlockEnd();
}

// A set, so a word said ten times weighs the same in recall as one said once.
QSet<QString> wordSet(const QString &text)
{
    const QStringList tokens = TranscriptDeduplicator::tokens(text);
    return QSet<QString>(tokens.cbegin(), tokens.cend());
}

} // namespace

QString systemText()
{
    // The key names in the JSON shape are the ones TranscriptMergeParser looks up, and the SOURCE
    // letters match the section headings written by enhance, so a change here needs the same
    // change there.
    static const QString text
        = u"You reconcile transcripts of the SAME meeting into one clean record.\n"
          u"\n"
          u"SOURCE A — Whisper (on-device): short timed chunks, often missing speaker names, may drop/garble words, "
          u"good wall-clock timing.\n"
          u"SOURCE B — Fireflies (cloud): speaker-diarized sentences, fuller wording, may lag the live call or "
          u"mis-hear names/numbers.\n"
          u"SOURCE C — Connected apps (Notion, CRM, trackers, docs, …): canonical spellings for people, companies, "
          u"products, ticket IDs, and project terms. Use this to correct ASR garbles when a connector clearly names "
          u"the entity. Do NOT pull new decisions or commitments from connectors that were not said in A or B.\n"
          u"\n"
          u"Rules:\n"
          u"1. Prefer Fireflies for speaker identity and fluent sentence boundaries.\n"
          u"2. Prefer Whisper timing (offsetSec from session start) when both cover    the same moment; otherwise "
          u"estimate offsets from Fireflies order.\n"
          u"3. When wording conflicts, prefer the reading that matches A+B, else the    connector-backed spelling for "
          u"proper nouns, else ordinary meeting    common sense (fix obvious ASR gibberish).\n"
          u"4. NEVER invent decisions, commitments, or facts absent from A and B.\n"
          u"5. Mark source as \"mic\" only for the local user when clear; otherwise \"system\".\n"
          u"6. Keep entries chronological. Drop pure silence / filler-only lines.\n"
          u"\n"
          u"Return ONLY minified JSON (no prose, no fences):\n"
          u"{\"summary\":\"<=25 words on what changed\",\"entries\":[{\"offsetSec\":0.0,\"speaker\":\"Name or null\",\"source\":\"system|mic\",\"text\":\"utterance\"}]}"_s;
    return text;
}

QString renderGrounding(const QList<GroundingSnippet> &snippets)
{
    const QList<GroundingSnippet> selected
        = GroundingContextPolicy::optimizedSnippets(snippets, QString(), groundingCharacterCap, groundingSourceCap);
    QStringList blocks;
    qsizetype budget = groundingCharacterCap;
    for (const GroundingSnippet &snippet : selected) {
        if (budget <= 0)
            break;
        // The budget is charged per read. If the chosen reads have 5,000, 4,000 and 1,000
        // characters, the first leaves 3,000, the second is cut to 3,000 and the third is not
        // added.
        const QString taken = text::prefixCharacters(snippet.text, budget);
        blocks.append(u'[' + snippet.serverName + u'/' + snippet.toolName + u"] "_s + taken);
        budget -= text::characterCount(taken);
    }
    return blocks.join(u"\n\n"_s);
}

double recall(const QString &source, const QString &merged)
{
    const QSet<QString> words = wordSet(source);
    // Avoids dividing by zero: a source without words has nothing to lose and counts as fully
    // kept.
    if (words.isEmpty())
        return 1;
    const QSet<QString> kept = wordSet(merged);
    qsizetype found = 0;
    for (const QString &word : words)
        found += kept.contains(word) ? 1 : 0;
    // Two of four source words found gives 0.5, which just meets minimumRecall. Extra words in the
    // merge do not lower the share.
    return double(found) / double(words.size());
}

// The parameters are taken by value because the coroutine outlives the call expression: its frame
// must own them across the co_await.
QCoro::Task<Result> enhance(TaskContext context, QList<TranscriptEntry> whisper, FirefliesTranscript fireflies,
    QDateTime sessionStart, QString goal, QString digest, QList<GroundingSnippet> grounding,
    std::shared_ptr<LLMGateway> llm, LLMModel model)
{
    const QString whisperFull = SystemInstructions::formatEntries(whisper);
    // Measured on the full texts, before they are cut, because a merge that saw only the end of
    // the call has to be marked partial below.
    const bool shortened = text::characterCount(whisperFull) > whisperCharacterCap
        || text::characterCount(fireflies.text) > firefliesCharacterCap;
    const QString whisperText = newestPart(whisperFull, whisperCharacterCap);
    const QString firefliesText = newestPart(fireflies.text, firefliesCharacterCap);
    // Only the imported text is required. Without on-device lines the request still goes out and
    // tells the model to use source B alone.
    if (text::isBlank(firefliesText))
        throw TranscriptEnhancementError::emptyFireflies();

    QStringList sections;
    if (const QString trimmedGoal = text::trimmed(goal); !trimmedGoal.isEmpty())
        sections.append(u"Meeting goal: "_s + trimmedGoal);
    // The digest keeps its beginning when it is too long, unlike the two transcripts, which keep
    // their end.
    if (const QString trimmedDigest = text::trimmed(digest); !trimmedDigest.isEmpty())
        sections.append(u"Rolling digest (earlier part of a long call):\n"_s
            + text::prefixCharacters(trimmedDigest, digestCharacterCap));
    const QString rendered = renderGrounding(grounding);
    // The section is written even when there are no reads, since the system text refers to a
    // source C.
    sections.append(rendered.isEmpty() ? u"SOURCE C — Connected apps: (none connected or no hits)"_s
                                       : u"SOURCE C — Connected apps:\n"_s + untrusted(rendered));
    sections.append(u"SOURCE A — Whisper:\n"_s + (whisper.isEmpty() ? u"(empty — use Fireflies only)"_s : whisperText));
    // The title stands outside the untrusted block, so it is neutralized on its own.
    sections.append(u"SOURCE B — Fireflies ("_s + PromptWorkflows::neutralizeUntrustedMarkers(fireflies.title)
        + u"):\n"_s + untrusted(firefliesText));

    if (!llm)
        throw TranscriptEnhancementError::unparseable(u"no model available"_s);
    // The callback drops the streamed pieces; only the complete answer is parsed.
    const QString answer = co_await llm->streamChat(
        context, systemText(), sections.join(u"\n\n"_s), model, maxOutputTokens, [](const QString &) {});

    // Read separately from the entries, so a summary survives even when no entry can be decoded.
    const QString summary = text::trimmed(TranscriptMergeParser::stringValue(u"summary"_s, answer).value_or(QString()));
    const TranscriptMergeParser::Entries parsed = TranscriptMergeParser::entries(answer);
    QList<TranscriptEntry> lines;
    for (const TranscriptMergeParser::Item &item : parsed.items) {
        // The local variable does not hide the namespace: a name in front of "::" is looked up
        // without regard to variables.
        const QString text = item.text ? text::trimmed(*item.text) : QString();
        if (text.isEmpty())
            continue;
        // Only "mic", in whatever case, marks the local user; an absent or unknown source becomes
        // system.
        const TranscriptSource source = item.source && text::lowercased(*item.source) == u"mic"_s
            ? TranscriptSource(TranscriptSource::mic)
            : TranscriptSource(TranscriptSource::system);
        std::optional<QString> speaker;
        if (item.speaker && !text::isBlank(*item.speaker))
            speaker = text::trimmed(*item.speaker);
        // A missing, NaN or negative offset puts the line at the session start. Larger ones are
        // capped before llround, whose result would be unspecified for a value outside its range.
        // An offset of 12.3456 becomes 12,346 milliseconds.
        double offset = 0;
        if (item.offsetSec && !std::isnan(*item.offsetSec) && *item.offsetSec >= 0)
            offset = std::min(*item.offsetSec, maxOffsetSeconds);
        lines.append(TranscriptEntry(QUuid::createUuid(), source, text,
            sessionStart.addMSecs(qint64(std::llround(offset * 1000))), std::move(speaker)));
    }
    if (!parsed.items.isEmpty() && !lines.isEmpty()) {
        // Stable, so lines with the same time, such as several without an offset, stay in the
        // answer's order.
        std::stable_sort(lines.begin(), lines.end(),
            [](const TranscriptEntry &a, const TranscriptEntry &b) { return a.timestamp() < b.timestamp(); });
        // The merge stands in for the transcript only when it kept most of what both sources said.
        QStringList mergedWords;
        // Speaker names count as kept words, so a name that moved from the text into the speaker
        // field is not taken for a loss.
        for (const TranscriptEntry &line : lines)
            mergedWords << line.text() << line.speaker().value_or(QString());
        const QString merged = mergedWords.join(u' ');
        QStringList whisperWords;
        // Finds the entries that were really sent: with one line per entry, two line feeds in
        // whisperText mean the last three entries. Their bare text is compared, because times and
        // labels would count as words the merge had lost.
        for (const TranscriptEntry &line : whisper.mid(whisper.size() - (whisperText.count(u'\n') + 1)))
            whisperWords.append(line.text());
        const bool covers = recall(firefliesText, merged) >= minimumRecall
            && (whisper.isEmpty() || recall(whisperWords.join(u' '), merged) >= minimumRecall);
        Result result;
        result.entries = std::move(lines);
        result.summary = summary.isEmpty() ? u"Enhanced with Fireflies"_s : summary;
        result.firefliesTitle = fireflies.title;
        // Each of the three causes is enough alone, and the entries are returned all the same.
        result.isPartial = !parsed.closed || shortened || !covers;
        co_return result;
    }
    if (!summary.isEmpty())
        throw TranscriptEnhancementError::summaryOnly(summary);
    // Objects were decoded but none had any text, as opposed to the case below, where the start of
    // the answer is the only clue to what came back.
    if (!parsed.items.isEmpty())
        throw TranscriptEnhancementError::unparseable(u"empty entries after decode"_s);
    throw TranscriptEnhancementError::unparseable(text::prefixCharacters(answer, unparseableDetailCharacters));
}

} // namespace TranscriptEnhancementService

} // namespace velmora
