// Local model preparation, performance advice and the user's steps along the model ladder. Every
// model choice is written to the settings and takes effect with the next recording.

#include "EngineSelection.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Config/Log.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Models/Transcription/TranscriptionRemedy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ExternalText.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionRemedyOffers.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

// A prewarm that takes at least this long is reported to analytics as cold: 5000 ms counts as
// cold, 4999 ms does not. It only labels the event and puts no limit on the loading itself.
constexpr auto coldPreparation = 5s;

// "Your computer", to open a sentence.
QString yourComputerCapitalised()
{
    QString words = PlatformWording::yourComputer();
    // Guards the index below: an empty string has no first character to write to.
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

// Falls back to the id itself, so a notice still names the model when a configured id is not among
// the options.
QString modelTitle(const QString &id)
{
    for (const LocalWhisperModel &option : LocalWhisperModel::options())
        if (option.id == id)
            return option.title;
    return id;
}

// Both keys have to be written together. The provenance later decides whether performance advice
// may replace the model silently or has to ask first.
void writeLocalModel(UserDefaults &defaults, LocalWhisperModelProvenance provenance, const QString &model)
{
    // Provenance first: a reader that sees the new model already sees why it was chosen.
    defaults.setString(Config::Keys::localModelProvenance, provenance.rawValue());
    defaults.setString(Config::Keys::localModel, model);
}

} // namespace

// Marks the route as preparing, spawns the prewarm on the main executor and returns; the outcome
// reaches the route's state later. An idle or failed state passes the check below, so a call after
// a failure tries again.
void EngineSelection::prepareLocalModel()
{
    TranscriptionRoute &route = m_context.route;
    const auto kind = route.transcriptionState().value().kind;
    if (kind == TranscriptionState::preparing || kind == TranscriptionState::ready)
        return;
    // Set before the task is spawned, so a second call made before the task has run already sees
    // it and returns.
    route.setTranscriptionState(TranscriptionState(TranscriptionState::preparing));
    Clock *clock = &m_context.clock;
    // Taken outside the task, so the measured time includes the wait for the task's first turn.
    const std::chrono::milliseconds started = clock->uptime();
    // The task owns the transcriber it was started for. This keeps it alive across the wait, and
    // its identity shows afterwards whether the route still uses the same one.
    std::shared_ptr<TranscriptionService> captured = route.transcriber();
    std::weak_ptr<EngineSelection *const> weak = m_self;
    route.routingTasks()->add(m_context.storeLifetime.spawn(
        [weak, clock, started, captured](TaskContext context) -> QCoro::Task<void> {
            // The area may be gone before the task gets its first turn; then no model is loaded.
            if (weak.expired())
                co_return;
            std::exception_ptr failure;
            try {
                // A store without a transcriber has nothing to load: it is ready at once.
                if (captured)
                    co_await captured->prewarm(context);
            } catch (const CancellationError &) {
                // Has to come before the general handler: a cancelled task would otherwise be
                // shown to the user as a model that failed to load.
                throw;
            } catch (...) {
                // Kept rather than handled here, so that success and failure both pass the checks
                // on the area and the transcriber below.
                failure = std::current_exception();
            }
            // The handle holds only a pointer, so locking it does not keep the area alive. The
            // reference below stays valid because nothing after this point suspends.
            const auto alive = weak.lock();
            if (!alive)
                co_return;
            const EngineSelectionContext &area = (*alive)->m_context;
            if (area.route.transcriber() != captured)
                co_return; // another engine took over meanwhile: its own cycle reports
            const bool cold = clock->uptime() - started >= coldPreparation;
            if (!failure) {
                // Something else may have reported ready during the wait; the state is then not
                // set a second time.
                if (area.route.transcriptionState().value().kind != TranscriptionState::ready)
                    area.route.setTranscriptionState(TranscriptionState::ready);
                if (area.analytics)
                    area.analytics(
                        AnalyticsEvent::transcriptionReadiness(AnalyticsEvent::ReadinessOutcome::ready, cold));
                co_return;
            }
            const QString description = ExternalText::forDisplay(errorDescription(failure), ExternalText::messageLimit);
            area.route.setTranscriptionState(TranscriptionState::makeFailed(description));
            if (area.analytics)
                area.analytics(AnalyticsEvent::transcriptionReadiness(AnalyticsEvent::ReadinessOutcome::failed, cold));
            // The description's own full stop would end the sentence before its advice.
            QString reason = description;
            // Removes one full stop at most: "Disk full." is shown as "couldn't load: Disk full —
            // " followed by the advice, while the failed state above keeps the description
            // unchanged.
            if (reason.endsWith(u'.'))
                reason.chop(1);
            TranscriptionRemedy::Offers offers = TranscriptionRemedyOffers::current(area.defaults);
            // Forced on for this message, whatever the settings gave.
            offers.onDevice = true;
            area.showError(u"On-device transcription model couldn't load: "_s + reason + u" — "_s
                + TranscriptionRemedy::adviceAfterDash(offers));
        },
        &mainExecutor()));
}

// The refusal is forgotten first, so the preparation does not meet it again. When the current
// transcriber already fits the settings and is preparing or ready, nothing new is started.
void EngineSelection::retryLocalModel()
{
    LocalModelRefusals::shared().forget(Config::localWhisperModel(m_context.defaults));
    prepareChosenLocalModel();
}

void EngineSelection::networkReturned()
{
    // Once per return, and only for a download that waited for it: the chunks of a call meanwhile
    // share the preparation this starts.
    if (!LocalModelRefusals::shared().networkReturned())
        return;
    // The refusals have been told of the return by now, even when a cloud engine is selected; the
    // engine only decides whether a preparation follows.
    if (m_context.route.selectedTranscriptionEngine().value() != TranscriptionEngine::local)
        return;
    qCInfo(Log::transcribe, "the network is back: the on-device model is asked for again");
    prepareChosenLocalModel();
}

// Prewarms the current transcriber directly, or rebuilds it first when it no longer matches the
// settings. If it was built for model A and the settings now name B, an idle store rebuilds for B
// and then prewarms it, while a recording one stays with A.
void EngineSelection::prepareChosenLocalModel()
{
    if (m_chosenModelRebuildRunning)
        return; // the running rebuild prepares the model chosen now
    const RecordingSettingsSnapshot settings = recordingSettingsAtBoundary();
    TranscriptionRoute &route = m_context.route;
    const auto recording = m_context.recording.status().value().kind;
    // What the current transcriber was constructed from. A difference in engine, model, own model
    // path, language or glossary is enough to make it stale, provided the store manages the
    // transcriber, no call is under way and the settings ask for the local engine.
    const TranscriberBuild &built = route.transcriberBuild();
    // A call keeps the transcriber it started with; the new choice applies to the next one.
    const bool stale = route.managesTranscriberLifecycle()
        && (recording == RecordingStatus::idle || recording == RecordingStatus::error)
        && settings.engine == TranscriptionEngine::local
        && (built.engine != settings.engine || built.localModel != settings.localModel
            || built.ownModelPath != settings.ownModelPath || built.language != settings.language
            || built.glossary != settings.glossary);
    // Also the path during a call or with a cloud engine in the settings: whichever transcriber
    // the route holds is prepared as it is.
    if (!stale) {
        prepareLocalModel();
        return;
    }
    // Raised before the spawn, so two quick calls cannot start two rebuilds of the same
    // transcriber.
    m_chosenModelRebuildRunning = true;
    std::weak_ptr<EngineSelection *const> weak = m_self;
    route.routingTasks()->add(m_context.storeLifetime.spawn(
        [weak, settings](TaskContext context) -> QCoro::Task<void> {
            EngineSelection *area = nullptr;
            {
                // Not held across the wait: the area may go meanwhile.
                const auto alive = weak.lock();
                if (!alive)
                    co_return;
                // A plain pointer that is good until the wait below; after it, the handle has to
                // be asked again before the pointer is used.
                area = *alive;
            }
            std::exception_ptr failure;
            try {
                // A rebuild is started only for the local engine, so there is no managed-audio
                // authorization to pass.
                co_await area->prepareTranscriberForRecording(context, settings.engine, settings.language,
                    settings.glossary, settings.localModel, settings.ownModelPath,
                    settings.parakeetRussianDriftGuardEnabled, settings.localSpeakerDiarizationEnabled, nullptr);
            } catch (...) {
                // Catches cancellation too, because the flag has to be lowered on every outcome
                // while the area lives. Left raised, it would make each later call return at once.
                failure = std::current_exception();
            }
            // Must come before the flag is touched: the area may have been destroyed during the
            // wait, and the plain pointer would not show it.
            if (weak.expired())
                co_return;
            area->m_chosenModelRebuildRunning = false;
            // Passes the failure or cancellation on to the task and skips the prewarm, as there
            // may be no rebuilt transcriber to load.
            if (failure)
                std::rethrow_exception(failure);
            // A rebuilt transcriber leaves the readiness idle, so this starts its prewarm; a
            // reused one that is already ready is left alone.
            area->prepareLocalModel();
        },
        &mainExecutor()));
}

// With `asks` the notice carries the switch to `modelID` as its action; without it the notice only
// informs and `modelID` goes unused.
void EngineSelection::publishLocalModelNotice(const QString &message, const QString &modelID, bool asks)
{
    m_context.route.setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice { message,
        asks ? TranscriptionPerformanceNotice::Action::makeUseLighterLocalModel(modelID)
             : TranscriptionPerformanceNotice::Action::makeNone() });
}

// Turns advice into a notice and, where the user did not fix the model, into a settings change as
// well. Advice that no longer fits the settings is dropped without a notice.
void EngineSelection::applyTranscriptionPerformanceRecommendation(
    const TranscriptionPerformanceRecommendation &recommendation)
{
    using Kind = TranscriptionPerformanceRecommendation::Kind;
    // About the running call's labeller, whatever engine the next call is set to.
    if (recommendation.kind == Kind::speakerLabelsFellBehind) {
        m_context.route.setTranscriptionPerformanceNotice(
            TranscriptionPerformanceNotice { u"Speaker labels can't keep up on "_s + PlatformWording::thisComputer()
                    + u", so they have stopped for the rest of this call. Every line is still transcribed, without a "_s
                      u"speaker."_s,
                TranscriptionPerformanceNotice::Action::makeNone() });
        return;
    }
    UserDefaults &defaults = m_context.defaults;
    // The remaining kinds concern the next recording's on-device model, which a stored cloud
    // engine would not use.
    if (Config::transcriptionEngineValue(defaults) != TranscriptionEngine::local)
        return;
    const QString configured = Config::localWhisperModel(defaults);
    if (recommendation.kind == Kind::offerDeepgram) {
        // The text speaks of the lightest local model, so the offer is made only when that one is
        // configured and Deepgram is available; with a heavier model configured it is dropped.
        if (configured != LocalWhisperModel::baseID() || !Config::engineAvailable(TranscriptionEngine::deepgram))
            return;
        m_context.route.setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice {
            u"On-device captions are falling behind on the lightest validated local model. Deepgram can reduce the load on "_s
                + PlatformWording::yourComputer() + u" for the next recording, but sends meeting audio to the cloud."_s,
            TranscriptionPerformanceNotice::Action::makeUseDeepgram() });
        return;
    }
    const QString &current = recommendation.current;
    const QString &recommended = recommendation.recommended;
    if (configured != current)
        return; // advice about a model that is no longer configured
    // A model the user chose is never replaced here: the notice asks, and the settings stay as
    // they are until the user accepts.
    const bool userFixed = Config::localModelSelectionProvenance(defaults) == LocalWhisperModelProvenance::user;
    const bool hot = recommendation.kind == Kind::coolerLocalModel;
    if (userFixed) {
        QString message;
        if (hot)
            message = yourComputerCapitalised() + u" is running hot on "_s + modelTitle(current)
                + u" — the model you chose. Switch to the lighter "_s + modelTitle(recommended)
                + u" for the next recording?"_s;
        else
            message = u"On-device captions are falling behind on "_s + modelTitle(current)
                + u" — the model you chose. Switch to the lighter "_s + modelTitle(recommended)
                + u" for the next recording?"_s;
        publishLocalModelNotice(message, recommended, true);
        return;
    }
    // Written as adaptive, so further advice may step down again without asking. After a step from
    // A to B, repeated advice that still names A as current no longer matches the configured model
    // and is ignored.
    writeLocalModel(defaults, LocalWhisperModelProvenance::adaptive, recommended);
    QString message;
    if (hot)
        message = yourComputerCapitalised() + u" is running hot while transcribing. Brindove will use the lighter "_s
            + modelTitle(recommended) + u" ("_s + recommended
            + u") model for the next recording to keep it cool; audio stays on "_s + PlatformWording::thisComputer()
            + u"."_s;
    else
        message = u"On-device captions are falling behind. Brindove will use "_s + modelTitle(recommended) + u" ("_s
            + recommended + u") instead of "_s + current + u" for the next recording; audio stays on "_s
            + PlatformWording::thisComputer() + u"."_s;
    publishLocalModelNotice(message, recommended, false);
}

// Offers the rung after the configured model. On a ladder of three, index 0 leads to index 1,
// index 2 has nothing above it, and a model that is not on the ladder gives index -1 and no offer.
std::optional<LocalRecognitionBoost::Upgrade> EngineSelection::localRecognitionUpgrade() const
{
    if (m_context.route.selectedTranscriptionEngine().value() != TranscriptionEngine::local)
        return std::nullopt;
    // The ladder is searched by canonical id, so the configured id is brought to that form first.
    const QString current = LocalWhisperModel::canonicalID(Config::localWhisperModel(m_context.defaults));
    const QStringList &ladder = LocalRecognitionBoost::ladder();
    const qsizetype index = ladder.indexOf(current);
    if (index < 0 || index + 1 >= ladder.size())
        return std::nullopt;
    const QString target = ladder.at(index + 1);
    const std::optional<LocalWhisperModel> option = LocalWhisperModel::option(target);
    // A target missing from the options still makes an offer, with a general phrase for its size.
    // Without a download check the model counts as not downloaded.
    return LocalRecognitionBoost::Upgrade { current, target, modelTitle(target),
        option ? option->approxDownload : u"a larger model"_s,
        m_context.localModelDownloaded ? m_context.localModelDownloaded(target) : false };
}

// The ladder applies to the on-device engine only, so a cloud pick gets no step down.
std::optional<LocalRecognitionBoost::Downgrade> EngineSelection::localRecognitionReduction() const
{
    if (m_context.route.selectedTranscriptionEngine().value() != TranscriptionEngine::local)
        return std::nullopt;
    return LocalRecognitionBoost::previousStep(Config::localWhisperModel(m_context.defaults));
}

// Moves the settings one rung up and shows the step's caution. It neither rebuilds nor prewarms a
// transcriber; false means that no setting or notice was changed.
bool EngineSelection::enhanceLocalRecognition()
{
    const std::optional<LocalRecognitionBoost::Upgrade> upgrade = localRecognitionUpgrade();
    if (!upgrade)
        return false;
    UserDefaults &defaults = m_context.defaults;
    defaults.setBool(Config::Keys::localModelUserChosen, true);
    // User provenance makes later performance advice ask before it lowers this model.
    writeLocalModel(defaults, LocalWhisperModelProvenance::user, upgrade->targetModel);
    // A refusal recorded earlier must not stand in the way of a model the user has just asked for.
    LocalModelRefusals::shared().forget(upgrade->targetModel);
    qCInfo(Log::transcribe, "event=local_recognition_upgraded from=%s to=%s", qUtf8Printable(upgrade->currentModel),
        qUtf8Printable(upgrade->targetModel));
    m_context.route.setTranscriptionPerformanceNotice(
        TranscriptionPerformanceNotice { upgrade->caution(), TranscriptionPerformanceNotice::Action::makeNone() });
    return true;
}

// The counterpart of enhanceLocalRecognition. The lower model is also stored as the user's own
// choice, so advice to go lower still has to ask.
bool EngineSelection::reduceLocalRecognition()
{
    const std::optional<LocalRecognitionBoost::Downgrade> reduction = localRecognitionReduction();
    if (!reduction)
        return false;
    UserDefaults &defaults = m_context.defaults;
    defaults.setBool(Config::Keys::localModelUserChosen, true);
    writeLocalModel(defaults, LocalWhisperModelProvenance::user, reduction->targetModel);
    LocalModelRefusals::shared().forget(reduction->targetModel);
    qCInfo(Log::transcribe, "event=local_recognition_downgraded from=%s to=%s", qUtf8Printable(reduction->currentModel),
        qUtf8Printable(reduction->targetModel));
    m_context.route.setTranscriptionPerformanceNotice(
        TranscriptionPerformanceNotice { reduction->caution(), TranscriptionPerformanceNotice::Action::makeNone() });
    return true;
}

// An id that is not an option changes nothing and leaves the notice open. The accepted model is
// stored as adaptive, unlike a step taken through reduceLocalRecognition, so later advice may
// lower it without asking.
void EngineSelection::useLighterLocalModelForNextRecording(const QString &modelID)
{
    if (!LocalWhisperModel::isOption(modelID))
        return;
    writeLocalModel(m_context.defaults, LocalWhisperModelProvenance::adaptive, modelID);
    LocalModelRefusals::shared().forget(modelID);
    qCInfo(Log::transcribe, "event=local_recognition_downgrade_accepted to=%s", qUtf8Printable(modelID));
    m_context.route.setTranscriptionPerformanceNotice(std::nullopt);
}

// With no availability check given, the engine counts as unavailable.
bool EngineSelection::useDeepgramForNextRecording()
{
    if (!(m_context.engineAvailability && m_context.engineAvailability(TranscriptionEngine::deepgram)))
        return false;
    // The stored engine and the published pick are set together, so the settings and the shown
    // selection agree.
    Config::setTranscriptionEngineValue(TranscriptionEngine::deepgram, m_context.defaults);
    m_context.route.setSelectedTranscriptionEngine(TranscriptionEngine::deepgram);
    m_context.route.setTranscriptionPerformanceNotice(std::nullopt);
    return true;
}

// Closes the notice only; a lighter model that was already written to the settings stays there.
void EngineSelection::dismissTranscriptionPerformanceNotice()
{
    m_context.route.setTranscriptionPerformanceNotice(std::nullopt);
}

} // namespace velmora::appstate
