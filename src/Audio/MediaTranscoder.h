#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

// Why an attached media file could not be turned into audio for transcription.
class MediaTranscoderError final : public Error
{
public:
    enum class Kind { tooLong, readFailed, noAudioTrack, emptyAudio };

    static MediaTranscoderError tooLong(int maximumMinutes);
    static MediaTranscoderError readFailed(const QString &message);
    static MediaTranscoderError noAudioTrack();
    static MediaTranscoderError emptyAudio();

    Kind kind() const { return m_kind; }
    int maximumMinutes() const { return m_maximumMinutes; }
    QString userMessage() const override { return message(); }

private:
    MediaTranscoderError(Kind kind, QString text, int maximumMinutes = 0);
    Kind m_kind;
    int m_maximumMinutes;
};

// Audio or video files attached to a call's context, decoded (FFmpeg) to the chunk format: the
// first audio track as a 16 kHz mono 16-bit WAV image. Media longer than 12 minutes is refused
// rather than cut, so no audio is silently left out.
namespace MediaTranscoder {

inline constexpr qint64 kMaximumSamples = 11'520'000; // 12 minutes at 16 kHz
inline constexpr int kMaximumMinutes = 12;

// Decodes on a worker thread and comes back to the caller's; checks for cancellation before
// every packet. Throws MediaTranscoderError or CancellationError.
QCoro::Task<QByteArray> extractWAV(TaskContext context, QString path);

} // namespace MediaTranscoder

} // namespace velmora
