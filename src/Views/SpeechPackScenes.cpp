/*
 * Shows the speech pack settings section in a chosen pack state, with a scripted download in place
 * of a real one. A sample pack prepares a temporary folder, the settings facade of a sample call
 * follows that pack, and the section is built once the wanted state is reached or the wait runs
 * out. The host owns all three and takes them down in order of dependence.
 */
#include "Views/SpeechPackScenes.h"

#include "DesignSystem/Metrics.h"
#include "Platform/Async/Clock.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Transcription/RussianAudioPackState.h"
#include "Views/RussianAudioSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::SpeechPackScenes {

namespace {

using Kind = RussianAudioModelPack::State::Kind;

// A pack of one small file under a folder of its own; its download is what the scene scripts.
class SamplePack final : public QObject
{
public:
    SamplePack(Kind kind, QObject *parent)
        : QObject(parent)
    {
        // The manifest's size (65536 bytes) and SHA-256 are both computed from this content, so
        // the file written below matches what the manifest declares.
        const QByteArray content(64 * 1024, 'p');
        const RussianAudioModelFile file { u"gigaam/model.gguf"_s,
            u"https://models.example.test/sample/pack/resolve/"_s + QString(40, u'0') + u"/model.gguf"_s,
            content.size(),
            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) };
        const RussianAudioModelManifest manifest = RussianAudioModelManifest::make({ file }, u"models.example.test"_s);
        const QString root = m_folder.filePath(u"pack"_s);
        // For the other kinds the condition stops before mkpath(), so the root folder does not
        // exist when the pack is created. The marker comes from the same manifest that the pack is
        // given, so the two agree.
        if (kind == Kind::ready && QDir().mkpath(root + u"/gigaam"_s)) {
            QFile model(root + u"/gigaam/model.gguf"_s);
            QFile marker(root + u"/.installed.json"_s);
            if (model.open(QIODevice::WriteOnly))
                model.write(content);
            if (marker.open(QIODevice::WriteOnly))
                marker.write(RussianAudioModelStore::markerJSON(manifest));
        }
        RussianAudioModelPack::Options options;
        options.root = root;
        options.manifest = manifest;
        // Gives no figure instead of asking the machine's disk.
        options.freeSpace = [](const QString &) { return std::optional<qint64>(); };
        // Half of the file arrives, then the download waits until the scene goes; or it fails.
        options.download = [kind, half = content.size() / 2](TaskContext context, QString, QString,
                               std::function<void(qint64)> written) -> QCoro::Task<void> {
            if (kind == Kind::failed)
                throw RussianAudioPackError(RussianAudioPackError::Kind::downloadFailed);
            // Reports 32768 of 65536 bytes, which is what lifts the progress above zero and ends
            // the host's wait.
            written(half);
            co_await systemSleeper().sleep(context, std::chrono::hours(1));
        };
        m_pack = std::make_unique<RussianAudioModelPack>(std::move(options));
    }

    RussianAudioModelPack &pack() const { return *m_pack; }

private:
    // Declared before m_pack, so the pack is destroyed first and its folder is removed afterwards.
    QTemporaryDir m_folder;
    std::unique_ptr<RussianAudioModelPack> m_pack;
};

// The section laid into a host that owns its sample call and pack; the section goes first, then
// the call, then the pack the call's facade follows.
class SectionHost final : public QWidget
{
public:
    explicit SectionHost(Kind kind)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::idle))
        , m_pack(new SamplePack(kind, this))
    {
        setAutoFillBackground(true);
        TranscriptionSettingsFacade &settings = m_call->presentation().transcriptionSettings();
        // Comes before the download request, so that the request reaches the sample pack.
        settings.followSpeechPack(m_pack->pack());
        if (kind == Kind::downloading || kind == Kind::failed) {
            m_call->presentation().transcriptionSettings().downloadSpeechPack();
            // The pack's thread reports back through this thread's events.
            const QDeadlineTimer deadline(std::chrono::seconds(10));
            // A failing pack is awaited by its state, a downloading one by its first progress.
            // Each round handles events for up to 10 ms, so the loop keeps checking the deadline;
            // after ten seconds the scene is built in whatever state was reached.
            while (!deadline.hasExpired()
                && !(kind == Kind::failed ? settings.packState() == TranscriptionSettingsFacade::PackState::failed
                                          : settings.packProgress() > 0))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Also serves the missing and ready kinds, which skip the loop above: reports already
        // queued are handled before the section is created.
        QCoreApplication::processEvents();
        auto *section = new RussianAudioSettings(settings, this);
        section->seed(true, true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        layout->addWidget(section);
        // The width is fixed first, so adjustSize() only has the height left to settle.
        setFixedWidth(620);
        adjustSize();
    }
    ~SectionHost() override
    {
        // The section holds on to the settings facade inside m_call, so it must go before the
        // call. Only direct children are deleted, since each takes its own descendants along.
        // SamplePack is not a widget, so this search skips it; the base destructor deletes it as a
        // child object, after the call.
        qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        m_call.reset();
    }

private:
    std::unique_ptr<SampleCall> m_call;
    SamplePack *m_pack;
};

} // namespace

std::unique_ptr<QWidget> missing()
{
    return std::make_unique<SectionHost>(Kind::missing);
}

std::unique_ptr<QWidget> downloading()
{
    return std::make_unique<SectionHost>(Kind::downloading);
}

std::unique_ptr<QWidget> failed()
{
    return std::make_unique<SectionHost>(Kind::failed);
}

std::unique_ptr<QWidget> ready()
{
    return std::make_unique<SectionHost>(Kind::ready);
}

} // namespace velmora::SpeechPackScenes
