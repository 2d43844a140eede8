#pragma once

// The values that travel on the live chunk road: one decoded chunk on its way to admission, and
// the drift check it may leave behind.

#include "AppStateRecords.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/TaskContext.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RussianDriftRecoveringTranscriptionService;
class TranscriptionService;

namespace appstate {

// A line admitted as possible Russian drift, to be checked against the recovery engine.
struct PendingDriftCheck
{
    QUuid id;
    QString text;
    bool operator==(const PendingDriftCheck &) const = default;
};

// One chunk the engine answered with text (trimmed, not empty), as admitDecodedChunk takes it.
struct DecodedChunk
{
    std::function<bool()> current; // the generation and replay-lease check
    std::optional<QDateTime> capturedAt;
    TranscriptSource source = TranscriptSource::system;
    QString text;
    std::shared_ptr<RussianDriftRecoveringTranscriptionService> driftService;
    QByteArray wav;
    TranscriptionEngine engine = TranscriptionEngine::local;
    std::optional<qint64> startSample;
    std::shared_ptr<TranscriptionService> transcriber;
    std::optional<LocalDiarizedResult> result;
    QList<SpeakerSegment> speakerSegments;
    std::optional<SyntheticCallReplayLease> replayLease;
};

// Runs its action exactly once, when the last copy goes: a chunk's ticket and route lease are
// released however the work holding them ends (done, failed, cancelled before it ran, or never
// started because the store or the main thread was gone).
class ReleasedOnce final
{
public:
    explicit ReleasedOnce(std::function<void()> release)
        : m_state(std::make_shared<State>(std::move(release)))
    { }

private:
    struct State
    {
        explicit State(std::function<void()> action)
            : release(std::move(action))
        { }
        Q_DISABLE_COPY_MOVE(State)
        ~State()
        {
            if (release)
                release();
        }
        std::function<void()> release;
    };
    std::shared_ptr<State> m_state;
};

// The lines of a time-ordered transcript from `since` on, and where they start. The checks of a
// new line look back seconds, not hours: handing them this tail keeps admission cheap on a long
// call and gives the same answers.
struct TranscriptTail
{
    qsizetype offset = 0;
    QList<TranscriptEntry> lines;
};
// "mic" or "system", as log lines and diagnostics name the tracks.
QString trackName(TranscriptSource source);
// A fixed decimal text read as seconds (the chunkers' overlap and slack): not a number,
// not finite or negative gives the fallback; above the limit gives the limit.
double boundedSeconds(const QString &text, double fallback, double limit);

TranscriptTail transcriptTail(const QList<TranscriptEntry> &transcript, const QDateTime &since);

} // namespace appstate

} // namespace velmora
