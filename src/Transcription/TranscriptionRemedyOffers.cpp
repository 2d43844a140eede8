#include "Transcription/TranscriptionRemedyOffers.h"

#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionRemedyOffers {

TranscriptionRemedy::Offers current(UserDefaults &defaults, const Config::Environment &environment,
    const QString &parakeetRoot, const std::function<bool(const QString &model)> &modelOnDisk)
{
    TranscriptionRemedy::Offers offers;
    const LocalModelRefusals &refusals = LocalModelRefusals::shared();
    const QString model = Config::localWhisperModel(defaults, environment);
    offers.onDevice = Config::transcriptionEngineValue(defaults, environment) == TranscriptionEngine::local;
    offers.awaitingNetwork = refusals.isOutOfReach(model);
    offers.cloudAvailable = !(offers.awaitingNetwork && refusals.computerOffline())
        && (Config::engineAvailable(TranscriptionEngine::server, environment)
            || Config::engineAvailable(TranscriptionEngine::deepgram, environment));
    if (offers.awaitingNetwork) {
        // Every catalogue model comes from the same hub: only one already here can stand in.
        std::function<bool(const QString &)> onDisk = modelOnDisk;
        if (!onDisk)
            onDisk = [runtime = TranscriptionEngineFactory::defaultWhisperRuntime()](
                         const QString &other) { return runtime && LocalWhisperModel::isDownloaded(other, *runtime); };
        const QString chosen = LocalWhisperModel::canonicalID(model);
        const QList<LocalWhisperModel> &options = LocalWhisperModel::options();
        offers.anotherOnDeviceModel = std::any_of(options.cbegin(), options.cend(),
            [&](const LocalWhisperModel &option) { return option.id != chosen && onDisk(option.id); });
    } else {
        offers.anotherOnDeviceModel = refusals.anotherModelMayAnswer(model);
    }
    offers.ownModel = !defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString()).isEmpty();
    offers.parakeetReady = !defaults.boolValue(u"transcription.parakeetLive"_s)
        && LocalParakeetToolkit::isReady(parakeetRoot.isEmpty() ? LocalParakeetToolkit::defaultRoot() : parakeetRoot);
    return offers;
}

} // namespace velmora::TranscriptionRemedyOffers
