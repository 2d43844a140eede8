// The ask composer: dictation into its text, the user's custom quick prompts, and a typed question
// that may be held back for clarifying questions (the local planner first, then the fast model's
// assessment) before it goes to the answer run.

#include "Composer.h"

#include "AppState/AppStateRuns.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/ComposerRules.h"

#include "AI/ClarificationService.h"
#include "AI/LocalServerTurns.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/ClarificationPlanner.h"
#include "Models/ImportedContextFile.h"
#include "Models/MCP/TaskWriteback.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/PromptDictation.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Keeps the composer's state in published values that are replaced whole, and leads a submitted
// question to one of three ends: the answer run, a hold for clarifying questions, or a failure
// that keeps it for a retry. A new question first cancels a running assessment and drops a held
// question, so at most one is in flight. Assessments and dictation with the service run as tasks
// and check for cancellation after they resume, because the state may have moved on while they
// waited. Dictation during a call reads the transcript instead of starting the service.
const QString askImageOnlyPrompt = u"Describe the attached image(s)."_s;
// Shown when typed text goes ahead without its images; the next message is for images alone, where
// nothing is sent.
const QString askNoVisionNotice = u"The selected model doesn't support images — sending as text-only."_s;
const QString askImagesNeedVision
    = u"The selected model doesn't support images — choose one that does, or type a question."_s;

const QString composerNothingTranscribed = u"Nothing was transcribed in that window."_s;
const QString composerCustomPromptsUnreadable = u"Your custom prompts couldn't be read — they are kept as they were."_s;
const QString composerSomeCustomPromptsUnreadable
    = u"Some of your custom prompts couldn't be read — they are kept as they were."_s;
const QString composerInvalidCustomPrompt = u"A custom prompt needs a prompt text."_s;
const QString composerCustomPromptsNotSaved = u"Your custom prompts couldn't be saved."_s;

// Limits the transcript handed to the clarification check only; the answer run does not get its
// transcript from here.
constexpr qsizetype askClarificationTranscriptCap = 1500;

const QString askSessionChangedFailure = u"Couldn't ask right now — the account session changed. Try again."_s;

// The id carries the custom prefix that saveCustomPrompt insists on, so a draft started here can
// be saved under it. The closing true marks a new prompt, where editPrompt passes false.
PromptDraft composerNewDraft(const QString &prompt)
{
    return PromptDraft { QuickPrompt::customIDPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        u"\u2728"_s, QString(), prompt, true };
}

} // namespace

// A copy of everything the check needs, taken before it first suspends, so a changed setting, goal
// or transcript cannot alter a check already under way.
struct Composer::ClarificationAssessmentInputs
{
    // Compared with the current account after each wait; a mismatch ends the check without a
    // verdict.
    AccountOperationContext account;
    QString prompt;
    QList<QByteArray> images;
    QString goal;
    QString transcript;
    QString grounding;
    // The fast model picked for the check, which need not be the model selected for the answer.
    LLMModel model;
};

Composer::Composer(ComposerContext context)
    : m_context(std::move(context))
{ }

Composer::~Composer() = default;

// Empty text leaves the draft alone. With "A" waiting and "B" handed over, the draft becomes "A",
// a blank line, then "B".
void Composer::handText(const QString &text)
{
    if (text.isEmpty())
        return;
    // A text the composer has not taken up yet (it is off screen) stays ahead of the new one.
    const QString waiting = m_draft.value().value_or(QString());
    publish(m_draft, waiting.isEmpty() ? text : waiting + u"\n\n"_s + text);
}

// Discards whatever was waiting. An empty string still counts as a draft here, unlike no draft at
// all.
void Composer::replaceDraft(const QString &text)
{
    publish(m_draft, std::optional<QString>(text));
}

// Hands a draft over once: it is cleared as it is read, so a second call gets nothing until new
// text arrives.
std::optional<QString> Composer::takeDraft()
{
    std::optional<QString> text = m_draft.value();
    if (text)
        publish(m_draft, std::optional<QString>());
    return text;
}

// The quote ends with a blank line so the question can be typed below it. It replaces a waiting
// draft instead of joining it.
void Composer::askAboutTranscriptSelection()
{
    const QString quote = m_context.transcriptSelection();
    if (quote.isEmpty())
        return;
    replaceDraft(u"About this part of the call:\n\"\"\"\n"_s + quote + u"\n\"\"\"\n\n"_s);
}

// --- Dictation ---

void Composer::toggleDictation(ComposerText composer)
{
    // A running call is dictated from its own transcript, and an idle or failed session uses the
    // dictation service. While a session is starting, paused or stopping the press does nothing.
    switch (m_context.recording.status().value().kind) {
    case RecordingStatus::recording:
        toggleCallDictation(composer);
        return;
    case RecordingStatus::starting:
    case RecordingStatus::paused:
    case RecordingStatus::stopping:
        return;
    case RecordingStatus::idle:
    case RecordingStatus::error:
        break;
    }
    std::shared_ptr<PromptDictation> service = m_context.dictation ? m_context.dictation() : nullptr;
    if (!service)
        return;
    // The task shares ownership of the service, so it stays alive across the waits inside.
    m_tasks.spawn(
        [this, service = std::move(service), composer = std::move(composer)](
            TaskContext context) -> QCoro::Task<void> { co_await togglePromptDictation(context, service, composer); });
}

// One press does one half of the work: it stops and transcribes when the service is listening, and
// starts it otherwise.
QCoro::Task<void> Composer::togglePromptDictation(
    TaskContext context, std::shared_ptr<PromptDictation> service, ComposerText composer)
{
    if (service->state().kind == PromptDictation::State::listening) {
        // Read before the wait so that it can be compared afterwards; a different number means
        // another take has begun or this one was dropped.
        const quint64 generation = service->generation();
        const std::optional<QString> text = co_await service->stopAndTranscribe(context);
        // A take cancelled or restarted meanwhile is not this one's.
        if (context.isCancelled() || service->generation() != generation)
            co_return;
        if (text && !text->isEmpty()) {
            appendToComposer(*text, composer);
            co_return;
        }
        // No text is not an error in itself. Only a failed state with a message is reported, and
        // it is then cleared so the same failure does not linger in the service.
        const PromptDictation::State state = service->state();
        if (state.kind == PromptDictation::State::failed && !state.message.isEmpty()) {
            m_context.reportError(u"Dictation failed — "_s + state.message);
            service->clearError();
        }
        co_return;
    }
    try {
        co_await service->start(context);
    } catch (const Error &) {
        // A start that fails because the task was cancelled stays silent.
        if (!context.isCancelled())
            m_context.reportError(u"Could not start dictation — "_s + userErrorDescription(std::current_exception()));
    }
}

// The first press only notes the time and the second collects what was said since, so no audio is
// handled here.
void Composer::toggleCallDictation(const ComposerText &composer)
{
    const std::optional<QDateTime> start = m_dictationWindowStart.value();
    if (!start) {
        publish(m_dictationWindowStart, m_context.clock.now());
        return;
    }
    // Closed before the text is looked at, so a window in which nothing was said also ends and the
    // next press opens a new one.
    publish(m_dictationWindowStart, std::nullopt);
    const QString spoken = spokenSinceWindow(*start);
    if (spoken.isEmpty()) {
        m_context.reportError(composerNothingTranscribed);
        return;
    }
    appendToComposer(spoken, composer);
}

// Joins final microphone lines first, then provisional ones. With a window opened at 10:00:05, a
// final line stamped 10:00:05 counts and one stamped 10:00:04 does not; provisional lines are
// taken without a time check.
QString Composer::spokenSinceWindow(const QDateTime &start) const
{
    // Only the user's own voice: the other participants' lines (and a provisional line of theirs)
    // are not what the user dictated.
    QStringList pieces;
    // Blank pieces are skipped, otherwise the join would leave double spaces.
    const auto take = [&pieces](const QString &text) {
        const QString trimmed = text::trimmed(text);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    };
    for (const TranscriptEntry &line : m_context.transcript()) {
        if (line.source() == TranscriptSource::mic && line.timestamp() >= start)
            take(line.text());
    }
    for (const ProvisionalLine &line : m_context.provisionalLines()) {
        if (line.source == TranscriptSource::mic)
            take(line.text);
    }
    return pieces.join(u' ');
}

// Existing text is trimmed before joining, so " Hello " and "world" give "Hello world". Without a
// getter the field counts as empty, and without a setter nothing happens.
void appendToComposer(const QString &text, const ComposerText &composer)
{
    const QString current = text::trimmed(composer.get ? composer.get() : QString());
    if (composer.set)
        composer.set(current.isEmpty() ? text : current + u' ' + text);
}

// --- Custom prompts ---

void Composer::beginNewPrompt()
{
    publish(m_promptDraft, composerNewDraft(QString()));
}

void Composer::beginPromptFromText(const QString &text)
{
    publish(m_promptDraft, composerNewDraft(text::trimmed(text)));
}

// Keeps the prompt's id, which makes a later save replace the stored prompt instead of adding
// another.
void Composer::editPrompt(const QuickPrompt &prompt)
{
    publish(m_promptDraft, PromptDraft { prompt.id, prompt.icon, prompt.title, prompt.prompt, false });
}

void Composer::dismissPromptDraft()
{
    publish(m_promptDraft, std::optional<PromptDraft>());
}

void Composer::setFullContextRequested(bool requested)
{
    publish(m_context.fullContextRequested, requested);
}

// Returns false only for a prompt that is refused. A failed write to the settings is reported, yet
// the result is still true and the list in memory keeps the prompt.
bool Composer::saveCustomPrompt(const QuickPrompt &prompt)
{
    // Only the user's own prompts live here: a built-in id would shadow the built-in prompt.
    if (!QuickPrompt::hasCustomID(prompt.id) || text::isBlank(prompt.prompt)) {
        m_context.reportError(composerInvalidCustomPrompt);
        return false;
    }
    QuickPrompt saved = prompt;
    // Set here whatever the caller passed, since everything in this list is the user's own.
    saved.isCustom = true;
    QList<QuickPrompt> prompts = m_customPrompts.value();
    // A known id is replaced in place and keeps its position; an unknown one goes to the end.
    const auto existing = std::find_if(
        prompts.begin(), prompts.end(), [&saved](const QuickPrompt &candidate) { return candidate.id == saved.id; });
    if (existing != prompts.end())
        *existing = saved;
    else
        prompts.append(saved);
    assignCustomPrompts(std::move(prompts));
    m_context.rebuildPromptWorkflows();
    return true;
}

// An unknown id leaves the list equal to the stored one, so nothing is written, but the workflow
// for that id is still dropped.
void Composer::deleteCustomPrompt(const QString &id)
{
    QList<QuickPrompt> prompts = m_customPrompts.value();
    prompts.removeIf([&id](const QuickPrompt &prompt) { return prompt.id == id; });
    assignCustomPrompts(std::move(prompts));
    m_context.dropPromptWorkflow(id);
}

// An unchanged list is neither published nor written. A changed one is published before the write,
// so the screen shows the edit even if saving fails.
void Composer::assignCustomPrompts(QList<QuickPrompt> prompts)
{
    if (prompts == m_customPrompts.value())
        return;
    publish(m_customPrompts, prompts);
    if (!Config::setCustomPrompts(prompts, m_context.defaults))
        m_context.reportError(composerCustomPromptsNotSaved);
}

// Whatever could be read is shown first; a problem with the rest is then reported on top of it.
void Composer::loadCustomPrompts()
{
    publish(m_customPrompts, Config::customPrompts(m_context.defaults));
    noteUnreadableCustomPrompts();
}

void Composer::noteUnreadableCustomPrompts()
{
    switch (Config::customPromptsReadState(m_context.defaults)) {
    case Config::CustomPromptsReadState::readable:
        return;
    case Config::CustomPromptsReadState::unreadable:
        m_context.reportError(composerCustomPromptsUnreadable);
        return;
    case Config::CustomPromptsReadState::partlyReadable:
        m_context.reportError(composerSomeCustomPromptsUnreadable);
        return;
    }
}

// --- Typed questions and their clarification ---

bool Composer::clarificationAllowed() const
{
    // Only an active recording rules questions out; a paused one does not. A question already held
    // does too, which is why ask() clears the old one before it checks.
    return Config::clarifyingQuestionsEnabled(m_context.defaults)
        && m_context.recording.status().value().kind != RecordingStatus::recording && !m_pendingClarification.value();
}

// Returns false when nothing was accepted: no text and no images, or images alone that the model
// cannot read. True means the question was taken, even if it is now held for clarification or
// failed to start its check.
bool Composer::ask(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty() && m_pendingImages.value().isEmpty())
        return false;
    // Images alone are the whole question: without a model that reads them there is nothing to
    // ask, and they stay for a model that can.
    if (trimmed.isEmpty() && !Config::selectedModel(m_context.defaults).supportsVision) {
        m_context.reportError(askImagesNeedVision);
        return false;
    }
    m_context.showChat();
    // Has to come before clarificationAllowed(), which refuses while an earlier question is still
    // held.
    supersedeClarification();

    QList<QByteArray> images;
    for (const Attachment &attachment : m_pendingImages.value())
        images.append(attachment.imageData);
    // The images now belong to this question, so the next one starts with none.
    publish(m_pendingImages, QList<Attachment>());
    // Only a question with text gets this far with a model that cannot read images, so dropping
    // them still leaves something to ask.
    if (!images.isEmpty() && !Config::selectedModel(m_context.defaults).supportsVision) {
        m_context.reportError(askNoVisionNotice);
        images.clear();
    }

    const QString prompt = trimmed.isEmpty() ? askImageOnlyPrompt : trimmed;
    m_context.liveAnswer.setSubmittedPromptPreview(prompt);
    if (!clarificationAllowed()) {
        m_context.runAnswer(prompt, images);
        return true;
    }
    // Tried before any model check: questions found here hold the prompt at once, and the local
    // server rule below does not affect them.
    if (const std::optional<QList<ClarifyingQuestion>> questions = tierZeroClarification(prompt)) {
        publish(m_pendingClarification, PendingClarification { QUuid::createUuid(), prompt, images, *questions });
        return true;
    }
    if (assessmentHoldsLocalServer()) {
        m_context.runAnswer(prompt, images);
        return true;
    }
    beginClarificationAssessment(prompt, images);
    return true;
}

bool Composer::assessmentHoldsLocalServer() const
{
    // On a server that takes one request at a time the check is a whole request of its own in front
    // of the answer (seconds of reading its prompt on a small machine, for a reply that is almost
    // always "nothing to ask"), and sent while an earlier answer streams it would cut that one short.
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    // Looks at the same fast model the check itself would use, not the selected one. The server's
    // state is consulted only for that provider.
    return model.provider == LLMProvider::lmStudio && LocalServerTurns::shared()->answersOneAtATime();
}

// Gathers the documents and task trackers the prompt might refer to and lets the planner decide.
// No result means there is nothing to ask, whether candidates or questions were lacking.
std::optional<QList<ClarifyingQuestion>> Composer::tierZeroClarification(const QString &prompt) const
{
    ClarificationPlanner::Candidates candidates;
    for (const ImportedContextFile &file : m_context.contextFiles())
        candidates.documents.append(file.name);
    if (MCPConnectionManager *manager = m_context.connectors ? m_context.connectors() : nullptr) {
        const QSet<QString> muted = Config::mutedConnectedApps(m_context.defaults);
        for (const MCPServerDescriptor &server : manager->servers()) {
            // A connected app counts as a tracker only if its connector is preferred and the user
            // has not muted it.
            if (!manager->prefersMCP(server.id) || muted.contains(server.mutedAppID()))
                continue;
            // When this hook is set its answer is final: a server it gives no name for is left
            // out, without trying the tool cache.
            if (m_connectorTaskTrackerName) {
                if (const std::optional<QString> name = m_connectorTaskTrackerName(*manager, server))
                    candidates.trackers.append(*name);
            } else if (TaskWriteback::pickCreateTool(manager->toolCache().value(server.id), server.id)) {
                candidates.trackers.append(server.name);
            }
        }
    }
    // One kind of candidate is enough, so the planner is skipped only when both lists are empty.
    if (candidates.documents.isEmpty() && candidates.trackers.isEmpty())
        return std::nullopt;
    QList<ClarifyingQuestion> questions = ClarificationPlanner::plan(prompt, candidates);
    if (questions.isEmpty())
        return std::nullopt;
    return questions;
}

void Composer::beginClarificationAssessment(const QString &prompt, const QList<QByteArray> &images)
{
    // An earlier check must not finish later and act on a question that has been replaced.
    if (m_clarifyingTask)
        m_clarifyingTask->cancel();
    m_clarifyingTask.reset();
    // Captured now and not inside the task, so the check works with the state at the moment of
    // asking.
    std::optional<ClarificationAssessmentInputs> inputs = prepareClarificationAssessment(prompt, images);
    if (!inputs) {
        // Nothing could start: say so, and keep the question for the retry.
        failClarificationAssessment(prompt, images);
        endAssessment();
        return;
    }
    // Published only once the inputs exist, so a check that could not start never shows as
    // running.
    publish(m_clarifying, true);
    // The user's turn on the local server is held from the check to the answer it lets through,
    // which takes a turn of its own before this one lets go: nothing of the app's goes between.
    auto turn = std::make_shared<LocalServerTurns::UserTurn>(LocalServerTurns::shared()->holdForUser());
    // The assessment runs in this area's scope, which the store closes before it goes.
    restartRun(m_tasks, m_clarifyingTask,
        [this, inputs = std::move(*inputs), turn = std::move(turn)](TaskContext context) mutable -> QCoro::Task<void> {
            // Moved into the coroutine's own frame, so the turn is held until assess() returns,
            // including its call into the answer run.
            const std::shared_ptr<LocalServerTurns::UserTurn> held = std::move(turn);
            co_await assess(LocalServerTurns::forUser(context), inputs);
        });
}

// Fails only when no account can be captured. The values fill the struct by position and must keep
// the order of its fields.
std::optional<Composer::ClarificationAssessmentInputs> Composer::prepareClarificationAssessment(
    const QString &prompt, const QList<QByteArray> &images) const
{
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(true);
    if (!account)
        return std::nullopt;
    return ClarificationAssessmentInputs { *account, prompt, images, m_context.callGoal(),
        m_context.promptTranscript(askClarificationTranscriptCap), m_context.grounding.cachedGroundingDigest(),
        LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults) };
}

// Keeps two outcomes apart: no list means the check has no valid verdict, while an empty list
// means there is nothing to ask and the answer may run.
QCoro::Task<std::optional<QList<ClarifyingQuestion>>> Composer::runClarificationAssessment(
    TaskContext context, ClarificationAssessmentInputs inputs)
{
    const AccountModelAccess &access = m_context.access;
    // No list: the account moved under the assessment (the composer keeps the question for the
    // retry) or it was cancelled (the composer tells these apart by the context).
    if (context.isCancelled() || !access.accountIsCurrent(inputs.account, true))
        co_return std::nullopt;
    const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, inputs.account);
    // The account or the lease may have changed while the lease was being fetched, so both are
    // checked before a request goes out under them.
    if (context.isCancelled() || !lease || !access.accountIsCurrent(inputs.account, true)
        || !access.leaseIsCurrent(*lease))
        co_return std::nullopt;

    const std::shared_ptr<LLMGateway> gateway = access.gateway(*lease, inputs.account);
    // Starts empty so that a timeout falls through with no questions.
    QList<ClarifyingQuestion> questions;
    try {
        // A model that never answers must not hold the question: past the limit it runs as
        // though nothing was worth asking.
        questions = co_await async::withDeadline(
            context, m_context.sleeper, clarificationAssessmentTimeout, [gateway, inputs](TaskContext assessment) {
                // The gateway and inputs are copied into this closure, so they do not depend on
                // the caller's locals.
                return ClarificationService::assess(assessment, inputs.prompt, inputs.goal, inputs.transcript,
                    inputs.grounding, std::nullopt, inputs.model, gateway);
            });
    } catch (const TimeoutError &) {
        qCWarning(Log::general).noquote() << u"event=clarification_assessment_timed_out"_s;
    }
    // Checked again after the request, and after a timeout too, so a reply obtained under an
    // account that has since changed is discarded.
    if (context.isCancelled() || !access.accountIsCurrent(inputs.account, true) || !access.leaseIsCurrent(*lease))
        co_return std::nullopt;
    co_return questions;
}

void Composer::failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images)
{
    // The retry repeats this question, under the account as it is now, not an earlier run.
    m_context.keepForRetry(prompt, images, m_context.access.captureAccount(false).value_or(AccountOperationContext {}));
    // Comes after the question is stored, so the retry offered here has something to repeat.
    m_context.setFailure(
        AssistantFailure { askSessionChangedFailure, true, AssistantFailure::RetryRoute::lastAssistantRun() });
}

QCoro::Task<void> Composer::assess(TaskContext context, ClarificationAssessmentInputs inputs)
{
    if (context.isCancelled())
        co_return;
    const std::optional<QList<ClarifyingQuestion>> questions = co_await runClarificationAssessment(context, inputs);
    // Leaves the state untouched: whoever cancelled the check has already reset it, and ending it
    // here could clear the handle of a newer one.
    if (context.isCancelled())
        co_return;
    // Not cancelled but without a list, so the account or lease no longer held; the question goes
    // to the retry.
    if (!questions) {
        failClarificationAssessment(inputs.prompt, inputs.images);
        endAssessment();
        co_return;
    }
    // The busy state ends before the questions appear or the answer starts, so the two never show
    // together.
    endAssessment();
    // A recording may have started during the check. Its questions are then dropped and the prompt
    // runs as typed.
    if (!questions->isEmpty() && m_context.recording.status().value().kind != RecordingStatus::recording) {
        publish(m_pendingClarification,
            PendingClarification { QUuid::createUuid(), inputs.prompt, inputs.images, *questions });
        co_return;
    }
    m_context.runAnswer(inputs.prompt, inputs.images);
}

void Composer::endAssessment()
{
    publish(m_clarifying, false);
    m_clarifyingTask.reset();
}

// Does nothing when no question is held, so a repeated call cannot run the same prompt twice.
void Composer::resolveClarification(const QList<ClarificationAnswer> &answers)
{
    const std::optional<PendingClarification> pending = m_pendingClarification.value();
    if (!pending)
        return;
    // Cleared before the run starts; the local copy still carries the prompt and images.
    publish(m_pendingClarification, std::nullopt);
    m_context.runAnswer(ClarificationService::fold(pending->prompt, pending->questions, answers), pending->images);
}

// Runs the held prompt exactly as typed, with its images and without any answers folded in.
void Composer::skipClarification()
{
    const std::optional<PendingClarification> pending = m_pendingClarification.value();
    if (!pending)
        return;
    publish(m_pendingClarification, std::nullopt);
    m_context.runAnswer(pending->prompt, pending->images);
}

// Covers both stages a question can be in, a check still running and questions already shown, and
// starts no answer for either.
void Composer::supersedeClarification()
{
    if (m_clarifyingTask)
        m_clarifyingTask->cancel();
    m_clarifyingTask.reset();
    publish(m_clarifying, false);
    publish(m_pendingClarification, std::nullopt);
}

// Drops only a question already held; a check still running goes on and may present its own.
void Composer::dropPendingClarification()
{
    publish(m_pendingClarification, std::nullopt);
}

// Replaces any question already held, whose prompt is then not run.
void Composer::presentClarification(PendingClarification clarification)
{
    publish(m_pendingClarification, std::move(clarification));
}

// Images keep the order in which they were added, and adding the same one twice lists it twice.
void Composer::appendPendingImage(Attachment image)
{
    QList<Attachment> images = m_pendingImages.value();
    images.append(std::move(image));
    publish(m_pendingImages, std::move(images));
}

void Composer::removePendingImage(const QUuid &id)
{
    QList<Attachment> images = m_pendingImages.value();
    // An id that is not in the list publishes nothing.
    if (images.removeIf([&id](const Attachment &image) { return image.id == id; }) > 0)
        publish(m_pendingImages, std::move(images));
}

} // namespace velmora::appstate
