#include "Transcription/RecordingSettingsSnapshot.h"

#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"

using namespace Qt::StringLiterals;

namespace velmora {

RecordingSettingsSnapshot RecordingSettingsSnapshot::configured(
    UserDefaults &defaults, const Config::Environment &environment)
{
    // A stored value of another kind reads as absent, so false or empty.
    const auto flag = [&defaults](const QString &key) { return defaults.boolean(key).value_or(false); };
    RecordingSettingsSnapshot snapshot;
    snapshot.engine = Config::transcriptionEngineValue(defaults, environment);
    snapshot.language = Config::transcriptionLanguage(defaults, environment);
    snapshot.localModel = Config::localWhisperModel(defaults, environment);
    snapshot.ownModelPath = defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString());
    snapshot.microphoneNoiseSuppression = Config::micNoiseSuppressionEnabled(defaults);
    snapshot.glossary = defaults.string(u"transcription.glossary"_s).value_or(QString());
    snapshot.assemblyDiarization = flag(u"transcription.assemblyDiarization"_s);
    snapshot.localSpeakerDiarizationEnabled = Config::localSpeakerDiarizationEnabled(defaults);
    snapshot.parakeetRussianDriftGuardEnabled = flag(u"transcription.parakeetRussianDriftGuard"_s);
    snapshot.postStopFinalPassEnabled = flag(u"transcription.postStopFinalPass"_s);
    return snapshot;
}

} // namespace velmora
