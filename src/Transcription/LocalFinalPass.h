#pragma once

// The post-call re-decode of the retained far-side audio: model choice, bounds of the retained
// span, acceptance against the live transcript and replacement of the live lines.

#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Flat names of LocalFinalPass.Trigger and LocalFinalPass.ModelSelection, which other headers
// forward-declare.
enum class LocalFinalPassTrigger {
    manual,
    automatic,
};

struct LocalFinalPassModelSelection
{
    QString primary;
    std::optional<QString> fallback;
    bool operator==(const LocalFinalPassModelSelection &) const = default;
};

namespace LocalFinalPass {

using Trigger = LocalFinalPassTrigger;
using ModelSelection = LocalFinalPassModelSelection;
QString rawValue(Trigger trigger); // "manual", "automatic"

struct DecodedWindow
{
    QString text;
    double startOffset = 0; // seconds from the start of the retained audio
    double duration = 0;
    bool operator==(const DecodedWindow &) const = default;
};

struct Reason
{
    enum Value {
        accepted,
        emptyDecode,
        invalidRecordingDuration,
        invalidRetainedDuration,
        truncatedRetainedAudio,
        incompleteRetainedAudio,
        insufficientWordCoverage,
        insufficientLiveTokenRecall,
        insufficientOrderedLiveTokenRecall,
        excessiveWordExpansion,
        missingLiveEvidence,
        missingRetainedAudio,
        discontinuousRetainedAudio,
        staleSession,
        staleGeneration,
        staleTranscript,
        decoderFailed,
        alreadyRunning,
        notEligible,
    };
    Value value;
    constexpr Reason(Value v)
        : value(v)
    { }
    QString rawValue() const; // "accepted", "empty_decode", …
    static std::optional<Reason> fromRawValue(const QString &raw);
    static QList<Reason> allCases();
    friend bool operator==(Reason, Reason) = default;
};

struct Decision
{
    bool accepted = false;
    Reason reason = Reason::notEligible;
    int liveWords = 0;
    int refinedWords = 0;
    double audioCoverage = 0;
    double unretainedAudioSeconds = 0;
    double audioDurationDeltaSeconds = 0;
    double liveTokenRecall = 0;
    double orderedLiveTokenRecall = 0;
};

ModelSelection modelSelection(const QString &sessionModel, bool isAppleSilicon, double memoryGB,
                              bool largeModelIsDownloaded, bool allowLargeDownload);
std::optional<QDateTime> retainedAudioEnd(const QDateTime &start, const QDateTime &recordingStop,
                                          double retainedAudioSeconds);
std::optional<Reason> audioCoverageRefusal(double recordingDurationSeconds, double retainedAudioSeconds,
                                           bool retainedAudioWasTruncated);
// Local system lines stamped within [start, end).
QList<TranscriptEntry> refinementTarget(const QList<TranscriptEntry> &entries, const QDateTime &retainedAudioStart,
                                        const QDateTime &retainedAudioEnd);
Decision evaluate(const QList<TranscriptEntry> &live, const QString &refinedText, double recordingDurationSeconds,
                  double retainedAudioSeconds, bool retainedAudioWasTruncated);
QList<TranscriptEntry> replacingRefinementTarget(const QList<TranscriptEntry> &live,
                                                 const QList<DecodedWindow> &refinedWindows,
                                                 const QDateTime &retainedAudioStart,
                                                 const QDateTime &retainedAudioEnd);

} // namespace LocalFinalPass

} // namespace velmora
