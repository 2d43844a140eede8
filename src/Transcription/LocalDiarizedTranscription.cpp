#include "Transcription/LocalDiarizedTranscription.h"

namespace velmora {

LocalDiarizedTranscription::LocalDiarizedTranscription(QUuid recordingID)
    : m_recordingID(recordingID)
{ }

LocalDiarizedTranscription::~LocalDiarizedTranscription() = default;

std::shared_ptr<TranscriptionService> LocalDiarizedTranscription::wrappedService() const
{
    return nullptr;
}

QCoro::Task<void> LocalDiarizedTranscription::finishAudio(TaskContext)
{
    co_return;
}

bool LocalDiarizedTranscription::closed() const
{
    return false;
}

bool LocalDiarizedTranscription::speakerFailed() const
{
    return false;
}

QList<SpeakerSegment> LocalDiarizedTranscription::speakerSegments() const
{
    return {};
}

QCoro::Task<LocalDiarizedResult> LocalDiarizedTranscription::transcribeDetailed(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64>)
{
    LocalDiarizedResult result;
    result.text = co_await transcribe(context, std::move(wav), std::move(streamID));
    co_return result;
}

} // namespace velmora
