#include "Readiness.h"

#include "Config/Config.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"

#include <QObject>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString kConsentKey = u"consent.recording"_s;

// The route and the on-device model are derived from several "transcription." keys; the
// affirmation is one key.
bool affectsReadiness(const QString &key)
{
    return key == kConsentKey || key.startsWith(u"transcription."_s);
}

// The on-device model the settings name, read on a copy of them: the settings facade moves an
// outdated automatic choice as it reads, and a snapshot must not write the settings it follows.
QString configuredModel(const UserDefaults &defaults, const Config::Environment &environment)
{
    UserDefaults scratch = UserDefaults::inMemory();
    for (const QString &key : defaults.keys())
        if (key.startsWith(u"transcription."_s))
            scratch.setObject(key, defaults.object(key));
    return Config::localWhisperModel(scratch, environment);
}

} // namespace

Readiness::Readiness(ReadinessContext context)
    : m_context(std::move(context))
    , m_receiver(std::make_unique<QObject>())
{
    const auto retake = [this] { refresh(); };
    m_notifiers.push_back(m_context.micGranted.addNotifier(retake));
    m_notifiers.push_back(m_context.systemCaptureGranted.addNotifier(retake));
    m_notifiers.push_back(m_context.transcriptionState.addNotifier(retake));
    m_notifiers.push_back(m_context.sessionEpoch.addNotifier(retake));
    m_notifiers.push_back(m_context.accountConnected.addNotifier(retake));
    // Another thread's or process's write arrives queued on the main thread.
    QObject::connect(m_context.defaults.notifier(), &UserDefaultsNotifier::changed, m_receiver.get(),
        [this](const QString &key) { settingChanged(key); });
    refresh();
}

Readiness::~Readiness() = default;

void Readiness::settingChanged(const QString &key)
{
    if (affectsReadiness(key))
        refresh();
}

void Readiness::refresh()
{
    ++m_recomputations;
    publish(m_snapshot, taken());
}

RecordingReadiness::ModelState Readiness::modelState(
    TranscriptionEngine route, const TranscriptionState &preparation, const std::function<bool()> &onDisk)
{
    using RecordingReadiness::ModelState;
    if (route != TranscriptionEngine::local)
        return ModelState::notNeeded();
    switch (preparation.kind) {
    case TranscriptionState::idle:
        return onDisk && onDisk() ? ModelState::ready() : ModelState::notPrepared();
    case TranscriptionState::preparing:
        return ModelState::preparing();
    case TranscriptionState::ready:
        return ModelState::ready();
    case TranscriptionState::failed:
        return ModelState::failed(preparation.reason);
    }
    return ModelState::notPrepared();
}

RecordingReadiness::Snapshot Readiness::taken()
{
    const Config::Environment &environment = Config::Environment::current();
    RecordingReadiness::Snapshot snapshot;
    snapshot.model = modelState(
        Config::transcriptionEngineValue(m_context.defaults, environment), m_context.transcriptionState.value(), [&] {
            return m_context.modelOnDisk && m_context.modelOnDisk(configuredModel(m_context.defaults, environment));
        });
    snapshot.microphoneGranted = m_context.micGranted.value();
    snapshot.systemAudioGranted = m_context.systemCaptureGranted.value();
    // Only a stored Boolean true affirms: a text "yes" or a number was never the user's answer.
    snapshot.affirmed = m_context.defaults.boolean(kConsentKey).value_or(false);
    snapshot.probeVerdict = std::nullopt;
    snapshot.cloudAvailable = Config::engineAvailable(TranscriptionEngine::server, environment)
        || Config::engineAvailable(TranscriptionEngine::deepgram, environment);
    return snapshot;
}

} // namespace velmora::appstate
