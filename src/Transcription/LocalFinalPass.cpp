#include "Transcription/LocalFinalPass.h"

#include "Models/Coding/RawValueEnum.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>
#include <cmath>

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
    {Reason::accepted, u"accepted"},
    {Reason::emptyDecode, u"empty_decode"},
    {Reason::invalidRecordingDuration, u"invalid_recording_duration"},
    {Reason::invalidRetainedDuration, u"invalid_retained_duration"},
    {Reason::truncatedRetainedAudio, u"truncated_retained_audio"},
    {Reason::incompleteRetainedAudio, u"incomplete_retained_audio"},
    {Reason::insufficientWordCoverage, u"insufficient_word_coverage"},
    {Reason::insufficientLiveTokenRecall, u"insufficient_live_token_recall"},
    {Reason::insufficientOrderedLiveTokenRecall, u"insufficient_ordered_live_token_recall"},
    {Reason::excessiveWordExpansion, u"excessive_word_expansion"},
    {Reason::missingLiveEvidence, u"missing_live_evidence"},
    {Reason::missingRetainedAudio, u"missing_retained_audio"},
    {Reason::discontinuousRetainedAudio, u"discontinuous_retained_audio"},
    {Reason::staleSession, u"stale_session"},
    {Reason::staleGeneration, u"stale_generation"},
    {Reason::staleTranscript, u"stale_transcript"},
    {Reason::decoderFailed, u"decoder_failed"},
    {Reason::alreadyRunning, u"already_running"},
    {Reason::notEligible, u"not_eligible"},
};

} // namespace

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
        return {largeModel, candidate == largeModel ? std::nullopt : std::optional(candidate)};
    return {candidate, std::nullopt};
}

std::optional<QDateTime> retainedAudioEnd(const QDateTime &start, const QDateTime &recordingStop,
                                          double retainedAudioSeconds)
{
    if (!positiveFinite(retainedAudioSeconds) || !(recordingStop > start))
        return std::nullopt;
    const QDateTime byAudio = start.addMSecs(qint64(std::llround(retainedAudioSeconds * 1000.0)));
    return std::min(byAudio, recordingStop);
}

std::optional<Reason> audioCoverageRefusal(double recordingDurationSeconds, double retainedAudioSeconds,
                                           bool retainedAudioWasTruncated)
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

QList<TranscriptEntry> refinementTarget(const QList<TranscriptEntry> &entries, const QDateTime &retainedAudioStart,
                                        const QDateTime &retainedAudioEnd)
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
    decision.audioCoverage =
        positiveFinite(r) && positiveFinite(base) && std::isfinite(a) && a >= 0 ? std::min(a / base, 1.0) : 0.0;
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
    else if (ratio < 0.9)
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
                                                 const QList<DecodedWindow> &refinedWindows,
                                                 const QDateTime &retainedAudioStart,
                                                 const QDateTime &retainedAudioEnd)
{
    QList<TranscriptEntry> result;
    for (const TranscriptEntry &entry : live)
        if (!isRefinementTarget(entry, retainedAudioStart, retainedAudioEnd))
            result.append(entry);
    for (const DecodedWindow &window : refinedWindows)
        result.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, window.text,
                                      retainedAudioStart.addMSecs(qint64(std::llround(window.startOffset * 1000.0))),
                                      u"Them"_s, TranscriptionEngine::local));
    std::stable_sort(result.begin(), result.end(), [](const TranscriptEntry &a, const TranscriptEntry &b) {
        return a.timestamp() < b.timestamp();
    });
    return result;
}

} // namespace velmora::LocalFinalPass
