#pragma once

#include "Config/ConfigEnvironment.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Settings/UserDefaults.h"

#include <QString>

namespace velmora {

// The transcription settings a recording started with, kept for the whole call even when the
// user changes them meanwhile.
struct RecordingSettingsSnapshot
{
    TranscriptionEngine engine = TranscriptionEngine::local;
    QString language; // "multi" for automatic
    QString localModel;
    // The full path of a model of the user's own, which the on-device engine loads in place of
    // localModel's; empty for none.
    QString ownModelPath;
    bool microphoneNoiseSuppression = false;
    QString glossary;
    bool assemblyDiarization = false;
    bool localSpeakerDiarizationEnabled = true;
    bool parakeetRussianDriftGuardEnabled = false;
    bool postStopFinalPassEnabled = false;

    // The current settings, read in field order. Reading the local model may apply its one-time
    // migration (Config::localWhisperModel), which is why the store is not const.
    static RecordingSettingsSnapshot configured(
        UserDefaults &defaults, const Config::Environment &environment = Config::Environment::current());

    friend bool operator==(const RecordingSettingsSnapshot &, const RecordingSettingsSnapshot &) = default;
};

} // namespace velmora
