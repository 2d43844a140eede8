#include "Transcription/TranscriptionRemedyOffers.h"

#include "Config/ConfigSelection.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/LocalModelRefusals.h"

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionRemedyOffers {

TranscriptionRemedy::Offers current(
    UserDefaults &defaults, const Config::Environment &environment, const QString &parakeetRoot)
{
    TranscriptionRemedy::Offers offers;
    offers.onDevice = Config::transcriptionEngineValue(defaults, environment) == TranscriptionEngine::local;
    offers.cloudAvailable = Config::engineAvailable(TranscriptionEngine::server, environment)
        || Config::engineAvailable(TranscriptionEngine::deepgram, environment);
    offers.anotherOnDeviceModel
        = LocalModelRefusals::shared().anotherModelMayAnswer(Config::localWhisperModel(defaults, environment));
    offers.ownModel = !defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString()).isEmpty();
    offers.parakeetReady = !defaults.boolValue(u"transcription.parakeetLive"_s)
        && LocalParakeetToolkit::isReady(parakeetRoot.isEmpty() ? LocalParakeetToolkit::defaultRoot() : parakeetRoot);
    return offers;
}

} // namespace velmora::TranscriptionRemedyOffers
