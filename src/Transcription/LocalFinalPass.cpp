#include "Transcription/LocalFinalPass.h"

#include "Audio/VoiceActivity.h"
#include "Audio/WAVEncoder.h"
#include "Models/Coding/RawValueEnum.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/ChunkStitcher.h"
#include "Transcription/TranscriptionService.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

using namespace Qt::StringLiterals;

namespace velmora::LocalFinalPass {

namespace {

const QString largeModel = u"large-v3-v20240930"_s;

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

// Lower-cased pieces between characters that are neither letters nor numbers.
QStringList tokens(const QString &text)
{
    QStringList result;
    QString current;
    for (uint scalar : text::lowercased(text).toUcs4()) {
        if (QChar::isLetterOrNumber(char32_t(scalar))) {
            const char32_t c = char32_t(scalar);
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

QString liveSystemText(const QList<TranscriptEntry> &entries)
{
    QStringList texts;
    for (const TranscriptEntry &entry : entries)
        if (entry.source() == TranscriptSource::system)
            texts.append(entry.text());
    return texts.join(u' ');
}

double tokenRecall(const QStringList &live, const QStringList &refined)
{
    if (live.isEmpty())
        return 1;
    QHash<QString, int> available;
    for (const QString &token : refined)
        ++available[token];
    qsizetype hits = 0;
    for (const QString &token : live) {
        auto it = available.find(token);
        if (it != available.end() && *it > 0) {
            --*it;
            ++hits;
        }
    }
    return double(hits) / double(live.size());
}

double orderedTokenRecall(const QStringList &live, const QStringList &refined)
{
    if (live.isEmpty())
        return 1;
    QHash<QString, QList<qsizetype>> positions;
    for (qsizetype i = 0; i < refined.size(); ++i)
        positions[refined[i]].append(i);
    std::vector<qsizetype> tails;
    for (const QString &token : live) {
        const auto found = positions.constFind(token);
        if (found == positions.constEnd())
            continue;
        for (auto it = found->crbegin(); it != found->crend(); ++it) {
            const auto slot = std::lower_bound(tails.begin(), tails.end(), *it);
            if (slot == tails.end())
                tails.push_back(*it);
            else
                *slot = *it;
        }
    }
    return double(tails.size()) / double(live.size());
}

bool isRefinementTarget(const TranscriptEntry &entry, const QDateTime &start, const QDateTime &end)
{
    return entry.source() == TranscriptSource::system && entry.transcriptionEngine() == TranscriptionEngine::local
        && entry.timestamp() >= start && entry.timestamp() < end;
}

constexpr std::pair<Reason::Value, const char16_t *> reasonNames[] = {
    { Reason::accepted, u"accepted" },
    { Reason::emptyDecode, u"empty_decode" },
    { Reason::invalidRecordingDuration, u"invalid_recording_duration" },
    { Reason::invalidRetainedDuration, u"invalid_retained_duration" },
    { Reason::truncatedRetainedAudio, u"truncated_retained_audio" },
    { Reason::incompleteRetainedAudio, u"incomplete_retained_audio" },
    { Reason::insufficientWordCoverage, u"insufficient_word_coverage" },
    { Reason::insufficientLiveTokenRecall, u"insufficient_live_token_recall" },
    { Reason::insufficientOrderedLiveTokenRecall, u"insufficient_ordered_live_token_recall" },
    { Reason::excessiveWordExpansion, u"excessive_word_expansion" },
    { Reason::missingLiveEvidence, u"missing_live_evidence" },
    { Reason::missingRetainedAudio, u"missing_retained_audio" },
    { Reason::discontinuousRetainedAudio, u"discontinuous_retained_audio" },
    { Reason::staleSession, u"stale_session" },
    { Reason::staleGeneration, u"stale_generation" },
    { Reason::staleTranscript, u"stale_transcript" },
    { Reason::decoderFailed, u"decoder_failed" },
    { Reason::alreadyRunning, u"already_running" },
    { Reason::notEligible, u"not_eligible" },
};

// The quietest cut within `slack` samples of `end`, judged by the RMS of the 30 ms ending there;
// `end` itself when there is no slack.
qsizetype quietestCut(const std::vector<qint16> &samples, qsizetype end, qsizetype slack, qsizetype floor)
{
    if (slack <= 0)
        return end;
    const qsizetype first = std::max(end - slack, floor + 1);
    const qsizetype last = std::min(end + slack, qsizetype(samples.size()));
    qsizetype best = end;
    float bestLevel = std::numeric_limits<float>::max();
    constexpr qsizetype step = 160; // 10 ms
    for (qsizetype cut = first; cut <= last; cut += step) {
        const qsizetype from = std::max(cut - VoiceActivity::kWindowSamples, qsizetype(0));
        const float level
            = VoiceActivity::windowRMS(std::span<const qint16>(samples.data() + from, size_t(cut - from)));
        if (level < bestLevel) {
            bestLevel = level;
            best = cut;
        }
    }
    return best;
}

QString refinedSpeaker(const QList<TranscriptEntry> &targets, const QDateTime &windowStart, const QDateTime &windowEnd)
{
    // A line without an end is taken to last as long as the speaker assignment assumes.
    constexpr qint64 assumedLineMs = 4000;
    std::optional<QString> best;
    qint64 bestOverlap = 0;
    for (const TranscriptEntry &entry : targets) {
        if (!entry.speaker() || text::trimmed(*entry.speaker()).isEmpty())
            continue;
        const QDateTime lineEnd = entry.endTimestamp().value_or(entry.timestamp().addMSecs(assumedLineMs));
        const qint64 overlap = std::min(lineEnd, windowEnd).toMSecsSinceEpoch()
            - std::max(entry.timestamp(), windowStart).toMSecsSinceEpoch();
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = entry.speaker();
        }
    }
    return best.value_or(u"Them"_s);
}

} // namespace

DecodeError::DecodeError(double startOffset)
    : Error(u"empty decode of a voiced window at %1 s"_s.arg(qint64(startOffset)))
    , m_startOffset(startOffset)
{ }

DecodeError DecodeError::emptyVoicedWindow(double startOffset)
{
    return DecodeError(startOffset);
}

QString DecodeError::userMessage() const
{
    return u"The local decoder returned no text for voiced audio at %1 seconds."_s.arg(qint64(m_startOffset));
}

QCoro::Task<QList<DecodedWindow>> decodeRetainedAudio(TaskContext context,
    std::shared_ptr<const std::vector<qint16>> samples, std::shared_ptr<TranscriptionService> engine,
    std::optional<QString> streamID, DecodeConfiguration configuration)
{
    QList<DecodedWindow> windows;
    if (!samples || samples->empty() || configuration.sampleRate <= 0 || !positiveFinite(configuration.windowSeconds))
        co_return windows;
    const std::vector<qint16> &audio = *samples;
    const auto count = qsizetype(audio.size());
    const double rate = configuration.sampleRate;
    const qsizetype window = std::max<qsizetype>(1, qsizetype(std::llround(configuration.windowSeconds * rate)));
    const auto clampedSamples = [&](double seconds, qsizetype most) {
        if (!std::isfinite(seconds) || seconds <= 0)
            return qsizetype(0);
        return std::min(qsizetype(std::llround(seconds * rate)), most);
    };
    const qsizetype slack = clampedSamples(configuration.boundarySlackSeconds, window / 3);
    const qsizetype overlap = clampedSamples(configuration.overlapSeconds, window / 2);

    QString previousText;
    qsizetype previousEnd = 0;
    qsizetype start = 0;
    while (start < count) {
        context.checkCancellation();
        qsizetype end = count;
        qsizetype next = count;
        if (start + window < count) {
            end = quietestCut(audio, start + window, slack, start);
            next = std::max(end - overlap, start + 1);
        }
        const std::span<const qint16> span(audio.data() + start, size_t(end - start));
        const bool voiced = VoiceActivity::isVoiced(span, configuration.voiceThreshold);
        const double startOffset = double(start) / rate;
        // A last piece that lies wholly inside the previous one holds nothing new, and a decoder
        // may well find nothing in so short a stretch: it is not decoded at all.
        if (start > 0 && end <= previousEnd) {
            start = next;
            continue;
        }
        const bool startsInsidePrevious = start < previousEnd;
        previousEnd = end;
        if (configuration.skipsUnvoicedWindows && !voiced) {
            previousText.clear();
            start = next;
            continue;
        }
        const QString text = text::trimmed(
            co_await engine->transcribe(context, WAVEncoder::encode(span, configuration.sampleRate), streamID));
        if (text.isEmpty() && voiced && configuration.emptyVoicedWindowFails)
            throw DecodeError::emptyVoicedWindow(startOffset);
        QString stitched = text;
        if (startsInsidePrevious && !previousText.isEmpty()) {
            // The previous window's last words give way where this one heard its cut, when the
            // previous window's text still ends with them.
            const ChunkStitcher::Seamed seamed
                = ChunkStitcher::seamed(previousText, text, ChunkStitcher::Seam::sharesAudio);
            std::optional<QString> shortened;
            if (seamed.retractedWords > 0 && !windows.isEmpty())
                shortened
                    = ChunkStitcher::withoutRetractedWords(windows.last().text, previousText, seamed.retractedWords);
            if (shortened)
                windows.last().text = *shortened;
            stitched = text::trimmed(shortened || seamed.retractedWords == 0
                    ? seamed.text
                    : ChunkStitcher::stitch(previousText, text, ChunkStitcher::Seam::sharesAudio));
        }
        previousText = text;
        if (!stitched.isEmpty())
            windows.append({ stitched, startOffset, double(end - start) / rate });
        start = next;
    }
    co_return windows;
}

QString rawValue(Trigger trigger)
{
    return trigger == Trigger::manual ? u"manual"_s : u"automatic"_s;
}

QString Reason::rawValue() const
{
    for (const auto &[value, name] : reasonNames)
        if (value == this->value)
            return QString::fromUtf16(name);
    return {};
}

std::optional<Reason> Reason::fromRawValue(const QString &raw)
{
    for (const auto &[value, name] : reasonNames)
        if (raw == QStringView(name))
            return Reason(value);
    return std::nullopt;
}

QList<Reason> Reason::allCases()
{
    QList<Reason> all;
    for (const auto &[value, name] : reasonNames)
        all.append(Reason(value));
    return all;
}

ModelSelection modelSelection(const QString &sessionModel, bool isAppleSilicon, double memoryGB,
    bool largeModelIsDownloaded, bool allowLargeDownload)
{
    const QString candidate = sessionModel == u"large-v3"_s ? largeModel : sessionModel;
    if (isAppleSilicon && memoryGB >= 16 && (largeModelIsDownloaded || allowLargeDownload))
        return { largeModel, candidate == largeModel ? std::nullopt : std::optional(candidate) };
    return { candidate, std::nullopt };
}

std::optional<QDateTime> retainedAudioEnd(
    const QDateTime &start, const QDateTime &recordingStop, double retainedAudioSeconds)
{
    if (!positiveFinite(retainedAudioSeconds) || !(recordingStop > start))
        return std::nullopt;
    const QDateTime byAudio = start.addMSecs(qint64(std::llround(retainedAudioSeconds * 1000.0)));
    return std::min(byAudio, recordingStop);
}

std::optional<Reason> audioCoverageRefusal(
    double recordingDurationSeconds, double retainedAudioSeconds, bool retainedAudioWasTruncated)
{
    if (!positiveFinite(recordingDurationSeconds))
        return Reason::invalidRecordingDuration;
    if (!std::isfinite(retainedAudioSeconds) || retainedAudioSeconds < 0)
        return Reason::invalidRetainedDuration;
    if (retainedAudioWasTruncated)
        return std::nullopt;
    if (std::abs(recordingDurationSeconds - retainedAudioSeconds) <= 2)
        return std::nullopt;
    return Reason::incompleteRetainedAudio;
}

QList<TranscriptEntry> refinementTarget(
    const QList<TranscriptEntry> &entries, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd)
{
    QList<TranscriptEntry> result;
    for (const TranscriptEntry &entry : entries)
        if (isRefinementTarget(entry, retainedAudioStart, retainedAudioEnd))
            result.append(entry);
    return result;
}

Decision evaluate(const QList<TranscriptEntry> &live, const QString &refinedText, double r, double a, bool truncated)
{
    const QStringList liveTokens = tokens(liveSystemText(live));
    const QStringList refinedTokens = tokens(refinedText);
    Decision decision;
    decision.liveWords = int(liveTokens.size());
    decision.refinedWords = int(refinedTokens.size());
    decision.liveTokenRecall = tokenRecall(liveTokens, refinedTokens);
    decision.orderedLiveTokenRecall = orderedTokenRecall(liveTokens, refinedTokens);
    const double base = truncated ? a : r;
    decision.audioCoverage
        = positiveFinite(r) && positiveFinite(base) && std::isfinite(a) && a >= 0 ? std::min(a / base, 1.0) : 0.0;
    decision.unretainedAudioSeconds = truncated ? 0 : std::max(r - a, 0.0);
    decision.audioDurationDeltaSeconds = truncated ? 0 : std::abs(r - a);

    const double ratio = liveTokens.isEmpty() ? 0 : double(refinedTokens.size()) / double(liveTokens.size());
    if (!positiveFinite(r))
        decision.reason = Reason::invalidRecordingDuration;
    else if (!std::isfinite(a) || a < 0)
        decision.reason = Reason::invalidRetainedDuration;
    else if (!truncated && std::abs(r - a) > 2)
        decision.reason = Reason::incompleteRetainedAudio;
    else if (liveTokens.isEmpty())
        decision.reason = Reason::missingLiveEvidence;
    else if (refinedTokens.isEmpty())
        decision.reason = Reason::emptyDecode;
    else if (ratio > 1.5)
        decision.reason = Reason::excessiveWordExpansion;
    // Fewer words than the live lines show would take words the user saw away from the call.
    else if (refinedTokens.size() < liveTokens.size())
        decision.reason = Reason::insufficientWordCoverage;
    else if (decision.liveTokenRecall < 0.75)
        decision.reason = Reason::insufficientLiveTokenRecall;
    else if (decision.orderedLiveTokenRecall < 0.75)
        decision.reason = Reason::insufficientOrderedLiveTokenRecall;
    else
        decision.reason = Reason::accepted;
    decision.accepted = decision.reason == Reason::accepted;
    return decision;
}

QList<TranscriptEntry> replacingRefinementTarget(const QList<TranscriptEntry> &live,
    const QList<DecodedWindow> &refinedWindows, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd)
{
    QList<TranscriptEntry> result;
    QList<TranscriptEntry> targets;
    for (const TranscriptEntry &entry : live)
        (isRefinementTarget(entry, retainedAudioStart, retainedAudioEnd) ? targets : result).append(entry);
    // Each new line keeps its window's span and the label the far side had there (a live
    // diarizer's or the speaker labelling's), so refining never undoes either.
    for (const DecodedWindow &window : refinedWindows) {
        const QDateTime from = retainedAudioStart.addMSecs(qint64(std::llround(window.startOffset * 1000.0)));
        const QDateTime to = from.addMSecs(qint64(std::llround(std::max(window.duration, 0.0) * 1000.0)));
        result.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, window.text, from,
            refinedSpeaker(targets, from, to), TranscriptionEngine::local, std::nullopt, std::nullopt, to));
    }
    std::stable_sort(result.begin(), result.end(),
        [](const TranscriptEntry &a, const TranscriptEntry &b) { return a.timestamp() < b.timestamp(); });
    return result;
}

QHash<QUuid, QString> polishCarriedOver(const QList<TranscriptEntry> &before, const QList<TranscriptEntry> &after,
    const QHash<QUuid, QString> &polished, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd)
{
    QSet<QUuid> kept;
    for (const TranscriptEntry &entry : after)
        kept.insert(entry.id());
    QSet<QUuid> previous;
    for (const TranscriptEntry &entry : before)
        previous.insert(entry.id());
    QList<const TranscriptEntry *> added;
    for (const TranscriptEntry &entry : after)
        if (!previous.contains(entry.id()))
            added.append(&entry);
    // Each replaced line belongs to the first new line whose span holds its start.
    QHash<QUuid, QStringList> rewrites;
    QHash<QUuid, bool> complete;
    for (const TranscriptEntry &entry : before) {
        if (kept.contains(entry.id()) || !isRefinementTarget(entry, retainedAudioStart, retainedAudioEnd))
            continue;
        const auto owner = std::find_if(added.cbegin(), added.cend(), [&](const TranscriptEntry *line) {
            return entry.timestamp() >= line->timestamp()
                && entry.timestamp() < line->endTimestamp().value_or(line->timestamp().addMSecs(1));
        });
        if (owner == added.cend())
            continue;
        const QUuid id = (*owner)->id();
        const auto rewrite = polished.constFind(entry.id());
        complete[id] = complete.value(id, true) && rewrite != polished.constEnd();
        if (rewrite != polished.constEnd())
            rewrites[id].append(*rewrite);
    }
    QHash<QUuid, QString> result;
    for (auto it = polished.cbegin(); it != polished.cend(); ++it)
        if (kept.contains(it.key()))
            result.insert(it.key(), it.value());
    // Only a new line all of whose replaced lines were polished shows their rewrites; where some
    // were not, the new decode's own text is the better reading.
    for (auto it = rewrites.cbegin(); it != rewrites.cend(); ++it)
        if (complete.value(it.key()))
            result.insert(it.key(), it.value().join(u' '));
    return result;
}

} // namespace velmora::LocalFinalPass
