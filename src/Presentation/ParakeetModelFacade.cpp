#include "Presentation/ParakeetModelFacade.h"

#include "Config/ConfigKeys.h"
#include "Platform/Async/Clock.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/ModelDownloadFollower.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace ParakeetModelRules {

QString bytes(qint64 count, const QLocale &locale)
{
    return locale.formattedDataSize(count, count >= 1'000'000'000 ? 2 : 1, QLocale::DataSizeSIFormat);
}

ParakeetModelStatus status(const ModelDownloadStatus::State &download, bool readyOnDisk, const QLocale &locale)
{
    using Phase = ModelDownloadStatus::Phase;
    using Kind = ParakeetModelStatus::Kind;
    const qint64 total = download.totalBytes.value_or(0);
    const QString size = total > 0 ? bytes(total, locale) : u"about 2.5 GB"_s;
    switch (download.phase) {
    case Phase::checking:
        return { Kind::downloading, u"Checking the model…"_s, 0, false, true };
    case Phase::downloading: {
        if (download.checkingDownload)
            return { Kind::downloading, u"Checking the download…"_s, 1, false, true };
        const double fraction = total > 0 ? std::clamp(double(download.receivedBytes) / double(total), 0.0, 1.0) : 0.0;
        return { Kind::downloading,
            u"Downloading the model: %1 of %2"_s.arg(bytes(download.receivedBytes, locale), size), fraction, false,
            true };
    }
    case Phase::converting:
        return { Kind::converting,
            u"Preparing the model for this computer… %1%2"_s.arg(
                locale.toString(std::lround(std::clamp(download.conversion, 0.0, 1.0) * 100)), locale.percent()),
            download.conversion, false, true };
    case Phase::ready:
        // Ready when it was reported; the folder may have gone since.
        if (!readyOnDisk)
            break;
        return { Kind::ready, u"Model downloaded and ready."_s, 1, false, false };
    case Phase::cancelled:
        return { Kind::cancelled, u"Download cancelled. What was fetched is kept, so the next download continues."_s, 0,
            true, false };
    case Phase::failed:
    case Phase::unusable:
        return { Kind::failed, download.reason, 0, true, false };
    case Phase::idle:
        break;
    }
    if (readyOnDisk)
        return { Kind::ready, u"Model downloaded and ready."_s, 1, false, false };
    return { Kind::missing,
        u"The model (%1) downloads when you press Download, or with the first recording that uses it."_s.arg(size), 0,
        true, false };
}

std::optional<QString> languageNote(const QString &language)
{
    // Automatic is stored as "multi"; "auto" and nothing at all mean the same to the engines.
    const QString key = text::lowercased(text::trimmed(language));
    if (!key.isEmpty() && key != u"multi"_s && key != u"auto"_s)
        return std::nullopt;
    return u"Parakeet runs only with a named language: with Language on Auto, recordings use the on-device model "
           u"above. To use Parakeet, set Language to one of its languages."_s;
}

} // namespace ParakeetModelRules

QString ParakeetModelFacade::settingKey()
{
    return u"transcription.parakeetLive"_s;
}

ParakeetModelFacade::ParakeetModelFacade(UserDefaults &defaults, QObject *parent)
    : ParakeetModelFacade(defaults, Environment {}, parent)
{ }

ParakeetModelFacade::ParakeetModelFacade(UserDefaults &defaults, Environment environment, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_environment(std::move(environment))
    , m_download(nullptr)
{
    followDownload(m_environment.download ? *m_environment.download : LocalParakeetToolkit::downloadStatus(),
        m_environment.root.isEmpty() ? LocalParakeetToolkit::defaultRoot() : m_environment.root);
    connect(m_defaults.notifier(), &UserDefaultsNotifier::changed, this, [this](const QString &key) {
        if (key == Config::Keys::transcriptionLanguage)
            Q_EMIT languageNoteChanged();
    });
}

void ParakeetModelFacade::followDownload(ModelDownloadStatus &download, const QString &root)
{
    m_download = &download;
    m_environment.root = root;
    // Reported from the toolkit's threads, one for every few kilobytes: read whole here, a few times
    // a second at most.
    m_follower.reset();
    m_follower = std::make_unique<ModelDownloadFollower>(
        *m_download, [this] { follow(); }, m_environment.clock ? *m_environment.clock : systemClock());
    follow();
}

ParakeetModelFacade::~ParakeetModelFacade()
{
    if (m_worker.joinable()) {
        // The page goes with the app: stop the transfer rather than wait for it.
        m_download->cancel();
        m_worker.join();
    }
}

bool ParakeetModelFacade::enabled() const
{
    return m_defaults.boolValue(settingKey());
}

std::optional<QString> ParakeetModelFacade::languageNote() const
{
    return ParakeetModelRules::languageNote(m_defaults.string(Config::Keys::transcriptionLanguage).value_or(QString()));
}

void ParakeetModelFacade::setEnabled(bool enabled)
{
    if (enabled == this->enabled())
        return;
    m_defaults.setBool(settingKey(), enabled);
    Q_EMIT enabledChanged();
}

void ParakeetModelFacade::download()
{
    if (!m_status.canDownload)
        return;
    if (m_worker.joinable())
        m_worker.join(); // the last one has ended: it reported its end before leaving
    std::shared_ptr<ParakeetToolkit> toolkit
        = m_environment.toolkit ? m_environment.toolkit() : ParakeetToolkit::platformDefault();
    // Shown as started at once; the toolkit's own reports follow.
    m_status = ParakeetModelRules::status({ .phase = ModelDownloadStatus::Phase::checking }, false);
    Q_EMIT statusChanged();
    m_worker = std::thread([toolkit = std::move(toolkit)] {
        try {
            toolkit->downloadModels({});
        } catch (const Error &) {
            // Reported through the download's status, which the page shows.
        }
    });
}

void ParakeetModelFacade::cancel()
{
    m_download->cancel();
}

void ParakeetModelFacade::refresh()
{
    follow();
}

void ParakeetModelFacade::follow()
{
    // Only a model said to be ready, or nothing said yet, is looked for on disk: the other lines
    // come with every few kilobytes of a download and need no look at the folder.
    const ModelDownloadStatus::State state = m_download->state();
    const bool lookOnDisk
        = state.phase == ModelDownloadStatus::Phase::ready || state.phase == ModelDownloadStatus::Phase::idle;
    const ParakeetModelStatus next
        = ParakeetModelRules::status(state, lookOnDisk && LocalParakeetToolkit::isReady(m_environment.root));
    if (next == m_status)
        return;
    m_status = next;
    Q_EMIT statusChanged();
}

} // namespace velmora
