/*
 * Groups the recording options of one route into a plain value; the defaulted comparison covers
 * every field, so two snapshots are equal only when the engine, the texts and all switches match.
 */
#pragma once

#include "TranscriptionEngine.h"

#include <QString>

namespace velmora {

// The recording settings captured for one transcription route.
struct RecordingSettingsSnapshot
{
    TranscriptionEngine engine = TranscriptionEngine::local;
    QString language;
    QString localModel;
    bool microphoneNoiseSuppression = false;
    QString glossary;
    bool assemblyDiarization = false;
    bool localSpeakerDiarizationEnabled = false;
    bool parakeetRussianDriftGuardEnabled = false;
    bool postStopFinalPassEnabled = false;

    // A field added above joins this comparison by itself.
    bool operator==(const RecordingSettingsSnapshot &) const = default;
};

} // namespace velmora
