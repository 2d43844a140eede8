#pragma once

#include "DudodidIDE/GraniteAudio.h"
#include "DudodidIDE/GraniteDiagnostics.h"

#include <QUrl>

#include <cstdint>
#include <functional>

namespace velmora {

class GraniteCancellationToken;

// A media file that could not be turned into 16 kHz mono samples ("GMLX-AUDIO-001" to "-007").
class GraniteAudioError final : public GraniteDiagnosticError
{
public:
    enum class Kind {
        inputNotFound,
        noAudioTrack,
        invalidAudioFormat,
        conversionFailed,
        ffmpegUnavailable,
        ffmpegLaunchFailed,
        ffmpegFailed,
    };

    static GraniteAudioError inputNotFound(const QUrl &location);
    static GraniteAudioError noAudioTrack(const QUrl &location);
    static GraniteAudioError invalidAudioFormat(const QString &details);
    static GraniteAudioError conversionFailed(const QString &text);
    // Reads PATH as the error is made.
    static GraniteAudioError ffmpegUnavailable(const QUrl &location, const QString &directDecoderDetails);
    static GraniteAudioError ffmpegLaunchFailed(const QUrl &location, const QString &details);
    // `stderrText` as read; the details hold it trimmed.
    static GraniteAudioError ffmpegFailed(const QUrl &location, std::int32_t exitStatus, const QString &stderrText);

    Kind kind() const { return m_kind; }

private:
    GraniteAudioError(Kind kind, const QString &sentence, QString details);

    Kind m_kind;
};

// Media files to GraniteAudio: libsndfile decodes and libsoxr resamples, block by block; what
// libsndfile cannot read goes through an ffmpeg found on PATH.
namespace GraniteAudioInput {

inline constexpr int targetSampleRate = 16000;
// The most frames a decoded or resampled signal may hold.
inline constexpr std::int64_t maximumFrames = 4294967295;
// How long a cancelled ffmpeg is asked to end before it is killed.
inline constexpr int ffmpegKillGraceMilliseconds = 2000;

using ProgressHandler = std::function<void(const GraniteOperationProgress &)>;

// Blocks the calling thread for the whole decode, progress reported on it. Throws only
// GraniteAudioError and GraniteOperationError.
GraniteAudio load(const QUrl &url, int targetSampleRate = GraniteAudioInput::targetSampleRate,
    const GraniteCancellationToken *cancellationToken = nullptr, const ProgressHandler &progressHandler = {});

} // namespace GraniteAudioInput

} // namespace velmora
