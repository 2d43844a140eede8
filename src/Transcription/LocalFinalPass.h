#pragma once

// The post-call re-decode of the retained far-side audio: model choice, bounds of the retained
// span, acceptance against the live transcript and replacement of the live lines.

#include "Models/TranscriptEntry.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class TranscriptionService;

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

// How the retained audio is cut into windows for the engine.
struct DecodeConfiguration
{
    int sampleRate = 16000;
    double windowSeconds = 12.0;
    double overlapSeconds = 1.5;
    double boundarySlackSeconds = 0;
    bool skipsUnvoicedWindows = true;
    float voiceThreshold = 0.0025f;
    // A voiced window that comes back without text fails the decode (the engine is not trusted);
    // off, the window only adds nothing, as a cough or a room's noise does.
    bool emptyVoicedWindowFails = true;
};

// A window the voice test found voiced came back without text: the engine is not to be trusted
// for this call, so the live lines stay.
class DecodeError final : public Error
{
public:
    static DecodeError emptyVoicedWindow(double startOffset);
    double startOffset() const { return m_startOffset; }
    QString userMessage() const override;

private:
    explicit DecodeError(double startOffset);
    double m_startOffset;
};

// Decodes `samples` window by window with `engine`, in order, stitching each window that starts
// inside the previous one to that window's text; windows whose text stitches away are dropped.
// Checks for cancellation before each window. Throws DecodeError (unless the configuration lets
// a voiced window be empty), the engine's errors and CancellationError.
QCoro::Task<QList<DecodedWindow>> decodeRetainedAudio(TaskContext context,
    std::shared_ptr<const std::vector<qint16>> samples, std::shared_ptr<TranscriptionService> engine,
    std::optional<QString> streamID, DecodeConfiguration configuration);

ModelSelection modelSelection(const QString &sessionModel, bool isAppleSilicon, double memoryGB,
    bool largeModelIsDownloaded, bool allowLargeDownload);
std::optional<QDateTime> retainedAudioEnd(
    const QDateTime &start, const QDateTime &recordingStop, double retainedAudioSeconds);
std::optional<Reason> audioCoverageRefusal(
    double recordingDurationSeconds, double retainedAudioSeconds, bool retainedAudioWasTruncated);
// Local system lines stamped within [start, end).
QList<TranscriptEntry> refinementTarget(
    const QList<TranscriptEntry> &entries, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd);
Decision evaluate(const QList<TranscriptEntry> &live, const QString &refinedText, double recordingDurationSeconds,
    double retainedAudioSeconds, bool retainedAudioWasTruncated);
// The lines outside the target, and one far-side line per window (a new id, the window's span,
// the speaker of the target line it overlaps most, else "Them"), sorted by time, stably.
QList<TranscriptEntry> replacingRefinementTarget(const QList<TranscriptEntry> &live,
    const QList<DecodedWindow> &refinedWindows, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd);

// The live polish after a replacement: rewrites of lines that stayed are kept, and a new line
// takes the rewrites of the lines it replaced (each belongs to the first new line whose span holds
// its start), joined in order, when every one of them had a rewrite.
QHash<QUuid, QString> polishCarriedOver(const QList<TranscriptEntry> &before, const QList<TranscriptEntry> &after,
    const QHash<QUuid, QString> &polished, const QDateTime &retainedAudioStart, const QDateTime &retainedAudioEnd);

} // namespace LocalFinalPass

} // namespace velmora
