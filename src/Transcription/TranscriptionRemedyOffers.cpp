#include "Transcription/TranscriptionRemedyOffers.h"

#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/NetworkReachability.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelSources.h"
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
    const QString chosen = LocalWhisperModel::canonicalID(model);
    offers.onDevice = Config::transcriptionEngineValue(defaults, environment) == TranscriptionEngine::local;
    offers.awaitingNetwork = refusals.isOutOfReach(model);
    const NetworkReachability *network = refusals.followedNetwork();
    offers.offline = (offers.awaitingNetwork && refusals.computerOffline())
        || (network && network->state() == NetworkReachability::State::offline);
    const std::optional<LocalModelRefusals::Shortfall> shortfall
        = offers.awaitingNetwork ? std::nullopt : refusals.shortfall(model);
    if (shortfall)
        offers.missingRoom = TranscriptionRemedy::MissingRoom { shortfall->folder, shortfall->missing };
    offers.cloudAvailable = !offers.offline
        && (Config::engineAvailable(TranscriptionEngine::server, environment)
            || Config::engineAvailable(TranscriptionEngine::deepgram, environment));

    // Asked of the catalogue, whatever model of the user's own the settings name; made only when
    // asked.
    std::function<bool(const QString &)> onDisk = modelOnDisk;
    if (!onDisk)
        onDisk = [runtime = std::shared_ptr<WhisperRuntime>()](const QString &other) mutable {
            if (!runtime)
                runtime = TranscriptionEngineFactory::defaultWhisperRuntime(QString());
            return runtime && LocalWhisperModel::isDownloaded(other, *runtime);
        };
    const QList<LocalWhisperModel> &options = LocalWhisperModel::options();
    if (offers.awaitingNetwork || offers.offline || shortfall) {
        // Any other catalogue model needs a download, from the same hub and onto the same disk:
        // only one already here stands in for certain.
        offers.anotherOnDeviceModel = std::any_of(options.cbegin(), options.cend(),
            [&](const LocalWhisperModel &option) { return option.id != chosen && onDisk(option.id); });
    } else {
        offers.anotherOnDeviceModel = refusals.anotherModelMayAnswer(model);
    }
    if (shortfall && !offers.offline) {
        // The catalogue goes lightest first: the heaviest of the lighter ones whose whole install
        // fits in what was free, where its download was not refused.
        const auto at = std::find_if(
            options.cbegin(), options.cend(), [&](const LocalWhisperModel &option) { return option.id == chosen; });
        for (auto lighter = std::make_reverse_iterator(at); at != options.cend() && lighter != options.crend();
             ++lighter) {
            const std::optional<WhisperModelSource> source
                = WhisperModelSource::find(WhisperModelSource::catalogue(), lighter->id);
            if (source && source->roomToInstall() <= shortfall->free && !onDisk(lighter->id)
                && !refusals.isRefused(lighter->id)) {
                offers.smallerModel = lighter->title;
                break;
            }
        }
    }
    offers.ownModel = !defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString()).isEmpty();
    offers.catalogueModel = !offers.ownModel || !offers.offline || onDisk(chosen);
    offers.parakeetReady = !defaults.boolValue(u"transcription.parakeetLive"_s)
        && LocalParakeetToolkit::isReady(parakeetRoot.isEmpty() ? LocalParakeetToolkit::defaultRoot() : parakeetRoot);
    return offers;
}

} // namespace velmora::TranscriptionRemedyOffers
