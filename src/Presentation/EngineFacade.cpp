/*
 * Mirrors the store's transcription route into bindable properties and passes the views' choices
 * to the store's engine selection. The helpers at the top translate between the store's enums and
 * the ones views see, and build the short texts shown beside them. Changes to the watched
 * properties and settings lead to refresh(), which sets every property in one batch and then emits
 * the two events, a failed preparation and each newly recorded transition, by comparing the state
 * before and after. Commands leave the mirrored properties alone, so a choice shows only once the
 * store has taken it.
 */
#include "EngineFacade.h"

#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/LocalWhisperModel.h"
#include "RecognitionText.h"
#include "SettingsFollower.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new engine
// that is not mapped. The return after it covers a value outside the enum.
EngineFacade::Engine facadeEngineOf(TranscriptionEngine engine)
{
    switch (engine.value) {
    case TranscriptionEngine::local:
        return EngineOption::Engine::local;
    case TranscriptionEngine::server:
        return EngineOption::Engine::server;
    case TranscriptionEngine::deepgram:
        return EngineOption::Engine::deepgram;
    case TranscriptionEngine::whisper:
        return EngineOption::Engine::whisper;
    }
    return EngineOption::Engine::local;
}

// The reverse of facadeEngineOf(). A new engine needs a case in both, or a choice would come back
// from the store as a different engine.
TranscriptionEngine storeEngine(EngineFacade::Engine engine)
{
    switch (engine) {
    case EngineOption::Engine::local:
        return TranscriptionEngine::local;
    case EngineOption::Engine::server:
        return TranscriptionEngine::server;
    case EngineOption::Engine::deepgram:
        return TranscriptionEngine::deepgram;
    case EngineOption::Engine::whisper:
        return TranscriptionEngine::whisper;
    }
    return TranscriptionEngine::local;
}

// Maps by name and not by number, so the order of either enum can change freely.
EngineFacade::Preparation preparationOf(appstate::TranscriptionState::Kind kind)
{
    switch (kind) {
    case appstate::TranscriptionState::failed:
        return EngineFacade::Preparation::failed;
    case appstate::TranscriptionState::idle:
        return EngineFacade::Preparation::idle;
    case appstate::TranscriptionState::preparing:
        return EngineFacade::Preparation::preparing;
    case appstate::TranscriptionState::ready:
        return EngineFacade::Preparation::ready;
    }
    return EngineFacade::Preparation::idle;
}

// Handles the same kinds as noticeActionLabel() and performPerformanceNoticeAction(). A kind added
// to only one of the three gives a button without text or one that does nothing.
EngineFacade::NoticeAction noticeActionOf(TranscriptionPerformanceNotice::Action::Kind kind)
{
    using Kind = TranscriptionPerformanceNotice::Action::Kind;
    switch (kind) {
    case Kind::useLighterLocalModel:
        return EngineFacade::NoticeAction::useLighterLocalModel;
    case Kind::none:
        return EngineFacade::NoticeAction::none;
    case Kind::useDeepgram:
        return EngineFacade::NoticeAction::useDeepgram;
    case Kind::useAutomaticTranscriptionLanguage:
        return EngineFacade::NoticeAction::useAutomaticTranscriptionLanguage;
    }
    return EngineFacade::NoticeAction::none;
}

QString noticeActionLabel(const TranscriptionPerformanceNotice::Action &action)
{
    using Kind = TranscriptionPerformanceNotice::Action::Kind;
    switch (action.kind) {
    case Kind::useLighterLocalModel:
        // The only label that depends on the notice's data: the model's title is looked up from
        // its ID.
        return u"Use "_s + LocalWhisperModel::titleOf(action.modelID);
    case Kind::useDeepgram:
        return u"Use Deepgram next recording"_s;
    case Kind::useAutomaticTranscriptionLanguage:
        return u"Switch to Auto"_s;
    case Kind::none:
        break;
    }
    return {};
}

// Only a starting or paused recording gives a hint; any other status gives an empty string.
QString engineChangeHintFor(appstate::RecordingStatus::Kind kind)
{
    if (kind == appstate::RecordingStatus::starting)
        return u"This recording is still starting — the engine can change once it is running."_s;
    if (kind == appstate::RecordingStatus::paused)
        return u"Resume the recording to change what transcribes it."_s;
    return {};
}

// A template, so that it accepts any step type with these three fields and a caution() method.
// Without a step the result is the default one, with `offered` false and empty texts.
template<typename Step> LocalModelStep localModelStepOf(const std::optional<Step> &step)
{
    if (!step)
        return {};
    // The values follow the declaration order of LocalModelStep. Four of them are strings, so
    // swapping two would still compile.
    return LocalModelStep { true, step->currentModel, step->targetModel, step->targetTitle, step->caution() };
}

} // namespace

EngineFacade::EngineFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.transcriptionRoute().selectedTranscriptionEngine());
    m_changes->watch(store.transcriptionRoute().pendingEngineChange());
    m_changes->watch(store.transcriptionRoute().transcriptionState());
    m_changes->watch(store.transcriptionRoute().transcriptionPerformanceNotice());
    m_changes->watch(store.transcriptionRoute().engineTransitions());
    m_changes->watch(store.recording().status());
    // Availability follows the account; the offers and the model title follow the model setting.
    m_changes->watch(store.contextState().kestromConnected);
    followSettings(*m_changes, store.userDefaults(), { Config::Keys::localModel, Config::Keys::transcriptionEngine });
    // No one can be connected to this object's signals yet, so a failure or transitions already in
    // the store are not replayed as events. Views find them in the properties.
    refresh();
}

EngineFacade::~EngineFacade() = default;

void EngineFacade::refresh()
{
    // This and the count below are taken before the batch overwrites the properties; afterwards
    // there would be nothing left to compare with.
    const bool wasFailed = m_preparation.value() == Preparation::failed;
    const qsizetype knownTransitions = m_engineTransitions.value().size();
    {
        // The inner scope ends the batch before the events below are emitted, so a slot that
        // handles an event reads properties that are already up to date.
        PropertyBatch batch;
        const TranscriptionEngine selected = m_store.transcriptionRoute().selectedTranscriptionEngine().value();
        batch.set(m_selectedEngine, facadeEngineOf(selected));
        const std::optional<TranscriptionEngine> pending = m_store.transcriptionRoute().pendingEngineChange().value();
        batch.set(m_hasPendingEngineChange, pending.has_value());
        // `local` is only a filler when nothing is pending; hasPendingEngineChange tells it from a
        // real pending choice of the local engine.
        batch.set(m_pendingEngine, pending ? facadeEngineOf(*pending) : Engine::local);

        const appstate::TranscriptionState state = m_store.transcriptionRoute().transcriptionState().value();
        batch.set(m_preparation, preparationOf(state.kind));
        // The reason is copied only in the failed state, so text left in the state from elsewhere
        // never shows as a failure.
        batch.set(m_preparationFailure, state.kind == appstate::TranscriptionState::failed ? state.reason : QString());

        const std::optional<TranscriptionPerformanceNotice> notice
            = m_store.transcriptionRoute().transcriptionPerformanceNotice().value();
        batch.set(m_hasPerformanceNotice, notice.has_value());
        batch.set(m_performanceMessage, notice ? notice->message : QString());
        batch.set(m_performanceAction, notice ? noticeActionOf(notice->action.kind) : NoticeAction::none);
        batch.set(m_performanceActionModel, notice ? notice->action.modelID : QString());
        batch.set(m_performanceActionLabel, notice ? noticeActionLabel(notice->action) : QString());

        batch.set(m_engineTransitions, m_store.transcriptionRoute().engineTransitions().value());
        QList<EngineOption> options;
        // The reason reads the credential cache as it is now, as the availability does.
        const Config::Environment &environment = Config::Environment::current();
        // accountSession is a callable that may be unset, so it is tested before it is called.
        // Unset counts as no session.
        const bool hasAccountSession = environment.accountSession && environment.accountSession().has_value();
        // Rebuilds the whole list on each refresh, in the order of selectableCases(). A reason is
        // asked for only when the engine is unavailable.
        for (const TranscriptionEngine engine : TranscriptionEngine::selectableCases()) {
            const bool available = Config::engineAvailable(engine, environment);
            const Engine shown = facadeEngineOf(engine);
            options.append(EngineOption { shown, available,
                available ? QString() : RecognitionText::unavailableReason(shown, hasAccountSession) });
        }
        batch.set(m_engineOptions, options);
        // Follows the selected engine and not the pending one, so the title stays empty until a
        // waiting switch to the local engine is applied.
        batch.set(m_activeLocalModelTitle,
            selected == TranscriptionEngine::local
                ? LocalWhisperModel::titleOf(Config::localWhisperModel(m_store.userDefaults()))
                : QString());
        batch.set(m_engineChangeHint, engineChangeHintFor(m_store.recording().status().value().kind));
        // Both steps are asked of the store anew on each refresh; they are not watched themselves,
        // so they update along with the properties and settings that are.
        batch.set(m_localRecognitionUpgrade, localModelStepOf(m_store.engineSelection().localRecognitionUpgrade()));
        batch.set(m_localRecognitionReduction, localModelStepOf(m_store.engineSelection().localRecognitionReduction()));
    }
    // Emits on the change into failed only. Idle to failed emits once; failed to failed with
    // another reason updates preparationFailure without an event.
    if (!wasFailed && m_preparation.value() == Preparation::failed)
        Q_EMIT preparationFailed(m_preparationFailure.value());
    // A new call starts a new record: only records appended to the one shown are events.
    const QList<EngineTransitionRecord> transitions = m_engineTransitions.value();
    // With 2 records known and 4 now, the records at index 2 and 3 are emitted, oldest first. With
    // 2 known and 0 now, nothing is. The loop runs over a local copy, so a slot that causes
    // another refresh cannot change the list under it.
    if (transitions.size() > knownTransitions)
        for (qsizetype i = knownTransitions; i < transitions.size(); ++i)
            Q_EMIT engineTransitionRecorded(transitions.at(i));
}

// selectedEngine is not set here; it follows when the store's own selection changes, so a refused
// choice leaves it as it was.
bool EngineFacade::selectTranscriptionEngine(Engine engine)
{
    return m_store.engineSelection().selectTranscriptionEngine(storeEngine(engine));
}

bool EngineFacade::enhanceLocalRecognition()
{
    return m_store.engineSelection().enhanceLocalRecognition();
}

bool EngineFacade::reduceLocalRecognition()
{
    return m_store.engineSelection().reduceLocalRecognition();
}

void EngineFacade::useLighterLocalModelForNextRecording(const QString &modelID)
{
    m_store.engineSelection().useLighterLocalModelForNextRecording(modelID);
}

void EngineFacade::useAutomaticTranscriptionLanguage()
{
    m_store.engineSelection().useAutomaticTranscriptionLanguage();
}

// Reads the notice from the store and not from the mirrored properties, so it acts on the current
// one even if a refresh is still due. If the notice has gone by then, nothing happens.
void EngineFacade::performPerformanceNoticeAction()
{
    const std::optional<TranscriptionPerformanceNotice> notice
        = m_store.transcriptionRoute().transcriptionPerformanceNotice().value();
    if (!notice)
        return;
    using Kind = TranscriptionPerformanceNotice::Action::Kind;
    switch (notice->action.kind) {
    case Kind::useLighterLocalModel:
        // The model comes from the notice itself, so the caller does not have to pass
        // performanceActionModel back.
        m_store.engineSelection().useLighterLocalModelForNextRecording(notice->action.modelID);
        return;
    case Kind::useAutomaticTranscriptionLanguage:
        m_store.engineSelection().useAutomaticTranscriptionLanguage();
        return;
    case Kind::useDeepgram:
        m_store.engineSelection().useDeepgramForNextRecording();
        return;
    case Kind::none:
        return;
    }
}

void EngineFacade::dismissPerformanceNotice()
{
    m_store.engineSelection().dismissTranscriptionPerformanceNotice();
}

// Goes through the store's retry. It returns nothing: the outcome shows in `preparation`, and in
// preparationFailed if it turns to failed.
void EngineFacade::prepareLocalModel()
{
    m_store.engineSelection().retryLocalModel();
}

} // namespace velmora

#include "moc_EngineFacade.cpp"
