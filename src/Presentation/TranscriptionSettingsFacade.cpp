/*
 * Connects the transcription settings page to the store, the saved settings and the speech pack.
 * Watched store values, followed settings and pack signals schedule refresh(), which recomputes
 * the shown properties in one batch. Saved choices take another path: values() reads them from the
 * user defaults at each call and the setters write them there, so no second copy can go stale.
 * Pack state passes through plain members that refresh() publishes with the rest. The check of an
 * own model file and the pack download run as tasks in a scope that the destructor closes.
 */
#include "Presentation/TranscriptionSettingsFacade.h"

#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/Grounding/Grounding.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/LocalWhisperModel.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelInstall.h"
#include "SettingsFollower.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Named once because values() reads the same keys that the setters write.
const QString glossarySetting = u"transcription.glossary"_s;
const QString postStopFinalPassSetting = u"transcription.postStopFinalPass"_s;
const QString assemblyDiarizationSetting = u"transcription.assemblyDiarization"_s;

TranscriptionSettingsRules::SuggestionStatus shownStatus(appstate::ConnectedGlossarySuggestionStatus::Kind kind)
{
    using Kind = appstate::ConnectedGlossarySuggestionStatus::Kind;
    using Shown = TranscriptionSettingsRules::SuggestionStatus;
    // There is no default case, so a compiler that checks enum switches can report a kind added
    // later. The return after the switch covers a value outside the enumerators.
    switch (kind) {
    case Kind::unavailable:
        return Shown::unavailable;
    case Kind::failed:
        return Shown::failed;
    case Kind::idle:
        return Shown::idle;
    case Kind::loading:
        return Shown::loading;
    case Kind::ready:
        return Shown::ready;
    case Kind::empty:
        return Shown::empty;
    }
    return Shown::idle;
}

// Whether this build ships a pack: its manifest is what a download would fetch and verify.
bool speechPackShipped()
{
    try {
        // The manifest itself is not used here; only whether loading it throws matters. Exceptions
        // other than Error pass through.
        RussianAudioModelManifest::bundled();
        return true;
    } catch (const Error &) {
        return false; // a missing catalogue, or a shipped list that cannot be read
    }
}

} // namespace

bool TranscriptionSettingsFacade::backendAvailable()
{
    return !Config::backendBaseURL().trimmed().isEmpty();
}

TranscriptionSettingsFacade::TranscriptionSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    // refresh() runs only for what is watched or followed here and for pack changes. A new input
    // of it needs a watch as well, or the page shows the old value until something else changes.
    m_changes->watch(store.assistant().useConnectedAppsInPrompts);
    m_changes->watch(store.contextState().connectedGlossarySuggestions);
    m_changes->watch(store.contextState().connectedGlossarySuggestionStatus);
    m_changes->watch(store.contextState().connectedGlossarySuggestionMessage);
    m_changes->watch(store.grounding().connectedGlossarySuggestionMetrics());
    // The readable sources follow the workflows' rebuilds (apps, grants, account).
    m_changes->watch(store.assistant().promptWorkflowSources);
    m_changes->watch(store.contextState().kestromConnected);
    followSettings(
        *m_changes, store.userDefaults(), { u"llm.selectedProvider"_s, u"llm.selectedVersion"_s, u"apps.muted"_s });
    // Without a shipped manifest there is nothing to download, and the pack is never on disk.
    if (speechPackShipped())
        followSpeechPack(RussianAudioModelPack::shared());
    // Called directly so the properties are filled when the constructor returns. It comes after
    // followSpeechPack(), which sets the pack members it publishes.
    refresh();
}

// Can be called again with another pack: the old one is disconnected first, or its signals would
// still trigger followPack(). The state is read once at the end because the signal reports only
// later changes. The pack is not owned and has to outlive its use here.
void TranscriptionSettingsFacade::followSpeechPack(RussianAudioModelPack &pack)
{
    if (m_speechPack)
        disconnect(m_speechPack, nullptr, this, nullptr);
    m_packDownloadable.setValue(true);
    m_speechPack = &pack;
    connect(m_speechPack, &RussianAudioModelPack::stateChanged, this, [this] { followPack(); });
    followPack();
}

TranscriptionSettingsFacade::~TranscriptionSettingsFacade()
{
    // Comes first, while the members still exist: the own model check captures `this` and writes
    // to them when it resumes.
    m_tasks->close();
}

void TranscriptionSettingsFacade::followPack()
{
    using Kind = RussianAudioModelPack::State::Kind;
    const RussianAudioModelPack::State &state = m_speechPack->state();
    // Any kind other than the three named shows as missing. The members are only staged here;
    // refresh() copies them into the properties.
    m_pack = state.kind == Kind::ready    ? PackState::ready
        : state.kind == Kind::downloading ? PackState::downloading
        : state.kind == Kind::failed      ? PackState::failed
                                          : PackState::missing;
    m_packProgressValue = state.progress;
    m_packMessage = state.message;
    m_changes->schedule();
}

void TranscriptionSettingsFacade::refresh()
{
    PropertyBatch batch;
    const appstate::Grounding &grounding = m_store.grounding();
    batch.set(m_useConnectedApps, m_store.assistant().useConnectedAppsInPrompts.value());
    batch.set(m_glossarySourceCount, grounding.connectedGlossarySourceCount());
    batch.set(m_canFindTerms, grounding.canGenerateConnectedGlossarySuggestions());
    const appstate::ConnectedGlossarySuggestionStatus status
        = m_store.contextState().connectedGlossarySuggestionStatus.value();
    const TranscriptionSettingsRules::SuggestionStatus shown = shownStatus(status.kind);
    batch.set(m_findingTerms, shown == TranscriptionSettingsRules::SuggestionStatus::loading);
    batch.set(m_suggestionStatusText,
        TranscriptionSettingsRules::suggestionStatusText(
            shown, status.message, m_store.contextState().connectedGlossarySuggestionMessage.value())
            .value_or(QString()));
    batch.set(m_suggestionStatusIsFailure, TranscriptionSettingsRules::suggestionStatusIsFailure(shown));
    // Rows carry the key by which acceptSuggestion() and dismissSuggestion() name a suggestion.
    QList<GlossarySuggestionRow> rows;
    for (const ConnectedGlossarySuggestion &suggestion : m_store.contextState().connectedGlossarySuggestions.value())
        rows.append({ appstate::Grounding::connectedGlossaryKey(suggestion), suggestion.term,
            TranscriptionSettingsRules::suggestionDetail(suggestion.reason, suggestion.sources) });
    batch.set(m_suggestions, rows);
    const std::optional<ConnectedGlossarySuggestionMetrics> metrics
        = grounding.connectedGlossarySuggestionMetrics().value();
    batch.set(m_metricsCaption,
        metrics ? TranscriptionSettingsRules::metricsCaption(
            metrics->sourceCount, metrics->estimatedInputTokens, metrics->cached)
                : QString());
    const UserDefaults &defaults = m_store.userDefaults();
    batch.set(m_costCaption,
        TranscriptionSettingsRules::costCaption(
            LLMCatalog::fastAudit(Config::selectedModel(defaults), Config::llmViaBackend(), defaults).label));
    const Config::Environment &environment = Config::Environment::current();
    // The session lookup may be unset, so it is tested before it is called; without one the
    // property is false.
    batch.set(m_hasAccountSession, environment.accountSession && environment.accountSession().has_value());
    batch.set(m_showsSpeakerLabelsRow, m_store.finalPass().hasAssemblyAI());
    batch.set(m_packState, m_pack);
    batch.set(m_packFailure, m_packMessage);
    batch.set(m_packProgress, m_packProgressValue);
}

TranscriptionSettingsValues TranscriptionSettingsFacade::values() const
{
    const UserDefaults &defaults = m_store.userDefaults();
    TranscriptionSettingsValues values;
    values.language = TranscriptionSettingsRules::storedLanguage(defaults);
    values.glossary = defaults.string(glossarySetting).value_or(QString());
    // Depends on the build's default and the machine's recommendation besides the settings, so the
    // shown model can change without a setting being written.
    values.localModel = TranscriptionSettingsRules::shownLocalModel(
        defaults, Config::Environment::current().build.defaultLocalModel, recommendedModel());
    values.ownModel = defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString());
    values.micNoiseSuppression = Config::micNoiseSuppressionEnabled(defaults);
    values.transcriptPolish = Config::transcriptPolishEnabled(defaults);
    values.adaptiveLocal = Config::adaptiveLocalWhisperEnabled(defaults);
    // An unset switch read this way is off, as an unset glossary or own model above is empty text.
    values.postStopFinalPass = defaults.boolean(postStopFinalPassSetting).value_or(false);
    values.assemblyDiarization = defaults.boolean(assemblyDiarizationSetting).value_or(false);
    values.firefliesEnhance = Config::firefliesTranscriptEnhanceEnabled(defaults);
    values.russianAudio = Config::russianAudioEnabled(defaults);
    values.localSpeakers = Config::localSpeakerDiarizationEnabled(defaults);
    return values;
}

QString TranscriptionSettingsFacade::recommendedModel() const
{
    return LocalWhisperModel::recommendedDefault(machine());
}

std::optional<QString> TranscriptionSettingsFacade::modelFitNote(const QString &modelID) const
{
    return TranscriptionSettingsRules::modelFitNote(modelID, machine());
}

Config::HardwareProfile TranscriptionSettingsFacade::machine() const
{
    // Measuring reads files of the system; the machine does not change while the app runs.
    if (!m_machine) {
        const Config::Environment &environment = Config::Environment::current();
        // Without a hardware hook a default profile is used, and it is cached like a measured one,
        // so a hook set later is not asked.
        m_machine = environment.hardware ? environment.hardware() : Config::HardwareProfile {};
    }
    return *m_machine;
}

// Replaces the cached profile; called before the first machine(), it prevents the measurement
// altogether. The signal is needed because recommendedModel(), modelFitNote() and the local model
// in values() are computed on request and announce no change themselves.
void TranscriptionSettingsFacade::poseMachine(const Config::HardwareProfile &machine)
{
    m_machine = machine;
    Q_EMIT machineChanged();
}

QString TranscriptionSettingsFacade::graniteNote() const
{
    return TranscriptionSettingsRules::graniteNote(GraniteModelCatalog::isPublished());
}

bool TranscriptionSettingsFacade::modelProvenanceUnknown() const
{
    return Config::localModelSelectionProvenance(m_store.userDefaults()) == LocalWhisperModelProvenance::legacyUnknown;
}

// Stored as passed, with no check here; values() reads it back through storedLanguage().
void TranscriptionSettingsFacade::setLanguage(const QString &code)
{
    m_store.userDefaults().setString(Config::Keys::transcriptionLanguage, code);
}

void TranscriptionSettingsFacade::setMicNoiseSuppression(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::micNoiseSuppression, enabled);
}

void TranscriptionSettingsFacade::setTranscriptPolish(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::transcriptPolish, enabled);
}

void TranscriptionSettingsFacade::setFirefliesEnhance(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::firefliesEnhance, enabled);
}

void TranscriptionSettingsFacade::setAdaptiveLocal(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::localAdaptive, enabled);
}

void TranscriptionSettingsFacade::setPostStopFinalPass(bool enabled)
{
    m_store.userDefaults().setBool(postStopFinalPassSetting, enabled);
}

void TranscriptionSettingsFacade::setAssemblyDiarization(bool enabled)
{
    m_store.userDefaults().setBool(assemblyDiarizationSetting, enabled);
}

void TranscriptionSettingsFacade::chooseLocalModel(const QString &modelID)
{
    UserDefaults &defaults = m_store.userDefaults();
    // The flag and the provenance are written before the model id, so whatever reacts to the new
    // id already finds it marked as the user's choice.
    defaults.setBool(Config::Keys::localModelUserChosen, true);
    defaults.setString(
        Config::Keys::localModelProvenance, LocalWhisperModelProvenance(LocalWhisperModelProvenance::user).rawValue());
    defaults.setString(Config::Keys::localModel, modelID);
    // The user's choice: a model the hub refused earlier in this launch is asked for again.
    LocalModelRefusals::shared().forget(modelID);
}

// Checks the file in the background and saves the path only when there is no refusal. Until then,
// and after a refusal, the setting saved earlier stays in force. A new pick first drops the check
// still running.
void TranscriptionSettingsFacade::chooseOwnModel(const QString &path)
{
    dropOwnModelCheck();
    const QString chosen = path.isEmpty() ? path : QDir::cleanPath(path);
    // Made on first use and kept for later picks; being serial, it runs one check at a time.
    if (!m_ownModelReader)
        m_ownModelReader = std::make_shared<SerialExecutor>(u"own-model-check"_s);
    // Each pick raises the counter twice, once in dropOwnModelCheck() and once here. From 4, a
    // first pick gets 6; a second pick moves the counter to 8, so the first result finds 6 and is
    // discarded.
    const quint64 check = ++m_ownModelChecks;
    m_checkingOwnModel.setValue(chosen);
    m_ownModelCheck = std::make_unique<AnyTaskHandle>(
        m_tasks->spawn([this, check, chosen, reader = m_ownModelReader](TaskContext context) -> QCoro::Task<void> {
            // The loader maps the whole file and walks every tensor: never on the main thread.
            const std::optional<QString> refusal
                = co_await async::runOn(*reader, context, [chosen](TaskContext) -> QCoro::Task<std::optional<QString>> {
                      co_return WhisperModelInstall::ownModelRefusal(chosen);
                  });
            // Cancelling alone is not enough: a result may already be on its way back when the
            // user picks another file or clears the choice. Such a late result must not touch the
            // setting or the newer check's state.
            if (check != m_ownModelChecks)
                co_return;
            if (refusal)
                m_ownModelRefusal.setValue(*refusal);
            else
                m_store.userDefaults().setString(GgmlWhisperRuntime::ownModelSettingKey(), chosen);
            // Cleared after the outcome is stored and before the signal, so a listener finds the
            // refusal or the saved path in place and no check shown as running.
            m_checkingOwnModel.setValue(QString());
            Q_EMIT ownModelChecked();
        }));
}

void TranscriptionSettingsFacade::dropOwnModelCheck()
{
    // Raised before the cancel, so the old check counts as outdated whatever the cancel sets off.
    // Progress and refusal are emptied together, which keeps an old refusal from standing beside a
    // new pick.
    ++m_ownModelChecks;
    if (m_ownModelCheck)
        m_ownModelCheck->cancel();
    m_ownModelCheck.reset();
    m_checkingOwnModel.setValue(QString());
    m_ownModelRefusal.setValue(QString());
}

void TranscriptionSettingsFacade::clearOwnModel()
{
    // Dropped before the key is removed; otherwise a check still running could accept its file and
    // write the key again.
    dropOwnModelCheck();
    m_store.userDefaults().removeObject(GgmlWhisperRuntime::ownModelSettingKey());
}

void TranscriptionSettingsFacade::setRussianAudio(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::russianAudio, enabled);
}

void TranscriptionSettingsFacade::setLocalSpeakers(bool enabled)
{
    m_store.userDefaults().setBool(Config::Keys::localSpeakerDiarization, enabled);
}

void TranscriptionSettingsFacade::setGlossary(const QString &text)
{
    // The store's file write follows a burst of changes at most a tenth of a second later, once.
    m_store.userDefaults().setString(glossarySetting, text);
    m_store.grounding().noteConnectedGlossaryManualEdit(text);
}

void TranscriptionSettingsFacade::setUseConnectedApps(bool enabled)
{
    // Goes through the assistant's settings instead of writing the defaults here; the shown switch
    // follows when the watched value changes.
    m_store.assistantSettings().setUseConnectedAppsInPrompts(enabled);
}

void TranscriptionSettingsFacade::findTerms()
{
    // Nothing is returned: progress, suggestions and failure reach the page through the watched
    // values and refresh().
    m_store.grounding().startConnectedGlossarySuggestionGeneration();
}

bool TranscriptionSettingsFacade::acceptSuggestion(const QString &key)
{
    return m_store.grounding().acceptConnectedGlossarySuggestion(key);
}

void TranscriptionSettingsFacade::dismissSuggestion(const QString &key)
{
    m_store.grounding().rejectConnectedGlossarySuggestion(key);
}

void TranscriptionSettingsFacade::dismissAllSuggestions()
{
    m_store.grounding().rejectAllConnectedGlossarySuggestions();
}

void TranscriptionSettingsFacade::downloadSpeechPack()
{
    if (m_speechPack) {
        // Captures the pack and not `this`, so a later followSpeechPack() does not redirect a
        // download already running.
        m_tasks->spawn([pack = m_speechPack](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await pack->download(context);
            } catch (const Error &) {
                // The pack's state carries the failure to the page.
            }
        });
        return;
    }
    // Without a shipped catalogue the page offers no button, so this only answers a stray call.
    if (!m_packDownloadable.value()) {
        // Uses the same members as followPack(), so refresh() shows this failure just like one
        // reported by a pack.
        m_packMessage = u"This build has no local speech pack to download."_s;
        m_pack = PackState::failed;
        m_changes->schedule();
    }
}

} // namespace velmora

#include "moc_TranscriptionSettingsFacade.cpp"
