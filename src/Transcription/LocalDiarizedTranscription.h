#pragma once

#include "Transcription/TranscriptTiming.h"
#include "Transcription/TranscriptionService.h"

#include <QList>
#include <QUuid>

#include <memory>
#include <span>

namespace velmora {

// The speaker-labelling engine's answer for one live chunk.
struct LocalDiarizedResult
{
    QString text;
    QList<LocalTimedWord> words; // seconds from the chunk's start
    QList<SpeakerSegment> speakerIntervals; // the chunk's speaker spans
    bool speakerLabellingActive = false;

    bool operator==(const LocalDiarizedResult &) const = default;
};

// The on-device engine wrapped with speaker labelling: besides the chunks it transcribes, it is
// fed the other participants' audio as it is captured.
class LocalDiarizedTranscription : public TranscriptionService
{
public:
    explicit LocalDiarizedTranscription(QUuid recordingID = QUuid::createUuid());
    ~LocalDiarizedTranscription() override;

    // Queues system-audio samples, the first at index `startSample` of the recording, for the
    // speaker diarizer. Called on the capture's audio thread; never fails.
    virtual void appendSystemSamples(std::span<const qint16> samples, qint64 startSample) = 0;

    // The recording whose retained audio the sample indices refer to.
    const QUuid &recordingID() const { return m_recordingID; }
    // The engine that recognises the words; none when the wrapper recognises them itself.
    virtual std::shared_ptr<TranscriptionService> wrappedService() const;
    // The call's audio has ended: the speaker pass finishes what it was fed. Nothing to finish
    // for a wrapper without its own speaker pass.
    virtual QCoro::Task<void> finishAudio(TaskContext context);
    virtual bool closed() const;
    virtual bool speakerFailed() const;
    // The recording's speaker segments so far, in seconds from its start.
    virtual QList<SpeakerSegment> speakerSegments() const;
    // The chunk's text with word timings and speaker spans. Without its own timings, the text of
    // transcribe() and nothing else.
    virtual QCoro::Task<LocalDiarizedResult> transcribeDetailed(
        TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample);

private:
    QUuid m_recordingID;
};

} // namespace velmora
