// The ask composer's store side: dictation into its text (the dictation service outside a call,
// the call's own microphone lines during one), and the user's custom quick prompts.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/ComposerRules.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/PromptDictation.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Feeds dictated text into the ask composer and keeps the user's custom prompts. toggleDictation
// chooses by recording status: in a running call two presses mark a time window whose microphone
// lines are collected, and outside a call the dictation service is started or stopped. Both roads
// end in appendToComposer. Saving and deleting a prompt change a copy of the list, which
// assignCustomPrompts publishes and stores. Problems are shown through lastError.
const QString composerNothingTranscribed = u"Nothing was transcribed in that window."_s;
const QString composerCustomPromptsUnreadable = u"Your custom prompts couldn't be read — they are kept as they were."_s;
const QString composerSomeCustomPromptsUnreadable
    = u"Some of your custom prompts couldn't be read — they are kept as they were."_s;
const QString composerInvalidCustomPrompt = u"A custom prompt needs a prompt text."_s;
const QString composerCustomPromptsNotSaved = u"Your custom prompts couldn't be saved."_s;

PromptDraft composerNewDraft(const QString &prompt)
{
    // The id needs the custom prefix, as saveCustomPrompt rejects any other. A fresh UUID keeps
    // one draft from replacing another on save.
    return PromptDraft { QuickPrompt::customIDPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        u"\u2728"_s, QString(), prompt, true };
}

} // namespace

void AppState::toggleDictation(appstate::ComposerText composer)
{
    switch (m_recording->status().value().kind) {
    case appstate::RecordingStatus::recording:
        toggleCallDictation(composer);
        return;
    // In these states a press does nothing, so a window opened before a pause stays open and can
    // be closed after the resume.
    case appstate::RecordingStatus::starting:
    case appstate::RecordingStatus::paused:
    case appstate::RecordingStatus::stopping:
        return;
    case appstate::RecordingStatus::idle:
    // A failed recording counts as no call, so dictation stays available.
    case appstate::RecordingStatus::error:
        break;
    }
    if (!dictation)
        return;
    QPointer<AppState> self(this);
    m_lifetime.spawn(
        [self, service = dictation, composer = std::move(composer)](TaskContext context) -> QCoro::Task<void> {
            // The store may be gone by the time the task runs; the service is kept alive by the
            // task's own reference.
            if (self)
                co_await self->togglePromptDictation(context, service, composer);
        });
}

QCoro::Task<void> AppState::togglePromptDictation(
    TaskContext context, std::shared_ptr<PromptDictation> service, appstate::ComposerText composer)
{
    QPointer<AppState> self(this);
    if (service->state().kind == PromptDictation::State::listening) {
        // Read before the wait. If it is 4 here and 5 afterwards, the text is dropped without a
        // message.
        const quint64 generation = service->generation();
        const std::optional<QString> text = co_await service->stopAndTranscribe(context);
        // A take cancelled or restarted meanwhile is not this one's.
        if (!self || service->generation() != generation)
            co_return;
        if (text && !text->isEmpty()) {
            appstate::appendToComposer(*text, composer);
            co_return;
        }
        // An empty result stays silent unless the service reports a failure with a message.
        const PromptDictation::State state = service->state();
        if (state.kind == PromptDictation::State::failed && !state.message.isEmpty()) {
            lastError = u"Dictation failed — "_s + state.message;
            service->clearError();
        }
        co_return;
    }
    try {
        co_await service->start(context);
    } catch (const Error &) {
        // Starting suspends as well, so the store is checked again before its member is written.
        if (self)
            lastError = u"Could not start dictation — "_s + userErrorDescription(std::current_exception());
    }
}

void AppState::toggleCallDictation(const appstate::ComposerText &composer)
{
    const std::optional<QDateTime> start = dictationWindowStart.value();
    if (!start) {
        dictationWindowStart = storeClockRef().now();
        return;
    }
    // Closed before the text is looked at, so a window without speech ends too and the next press
    // opens a new one.
    dictationWindowStart = std::nullopt;
    const QString spoken = spokenSinceWindow(*start);
    if (spoken.isEmpty()) {
        lastError = composerNothingTranscribed;
        return;
    }
    appstate::appendToComposer(spoken, composer);
}

QString AppState::spokenSinceWindow(const QDateTime &start) const
{
    // Only the user's own voice: the other participants' lines (and a provisional line of theirs)
    // are not what the user dictated.
    QStringList pieces;
    const auto take = [&pieces](const QString &text) {
        const QString trimmed = text::trimmed(text);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    };
    for (const TranscriptEntry &line : transcript.value()) {
        // The line's own timestamp decides, and the start itself counts: for a window opened at
        // 10:00:05, a line stamped 10:00:05 is taken and one stamped 10:00:04 is not.
        if (line.source() == TranscriptSource::mic && line.timestamp() >= start)
            take(line.text());
    }
    for (const ProvisionalLine &line : provisionalLines()) {
        // Interim text has no time check: what the microphone track shows at the second press is
        // taken whole, after the finished lines.
        if (line.source == TranscriptSource::mic)
            take(line.text);
    }
    return pieces.join(u' ');
}

void appstate::appendToComposer(const QString &text, const ComposerText &composer)
{
    // Either callback may be unset: without a getter the composer counts as empty, without a
    // setter the text is dropped. "Why " and "so late" give "Why so late", while a composer
    // holding only blanks is replaced.
    const QString current = text::trimmed(composer.get ? composer.get() : QString());
    if (composer.set)
        composer.set(current.isEmpty() ? text : current + u' ' + text);
}

void AppState::beginNewPrompt()
{
    promptDraft = composerNewDraft(QString());
}

void AppState::beginPromptFromText(const QString &text)
{
    promptDraft = composerNewDraft(text::trimmed(text));
}

bool AppState::saveCustomPrompt(const QuickPrompt &prompt)
{
    // Only the user's own prompts live here: a built-in id would shadow the built-in prompt.
    if (!QuickPrompt::hasCustomID(prompt.id) || text::isBlank(prompt.prompt)) {
        lastError = composerInvalidCustomPrompt;
        return false;
    }
    QuickPrompt saved = prompt;
    // Set here whatever the caller passed, so entries saved this way are always marked as custom.
    saved.isCustom = true;
    QList<QuickPrompt> prompts = customPrompts.value();
    const auto existing = std::find_if(
        prompts.begin(), prompts.end(), [&saved](const QuickPrompt &candidate) { return candidate.id == saved.id; });
    // A known id is replaced in place and keeps its position; a new one goes to the end.
    if (existing != prompts.end())
        *existing = saved;
    else
        prompts.append(saved);
    assignCustomPrompts(std::move(prompts));
    rebuildPromptWorkflows();
    return true;
}

void AppState::deleteCustomPrompt(const QString &id)
{
    QList<QuickPrompt> prompts = customPrompts.value();
    // An unknown id removes nothing, and assignCustomPrompts then sees an equal list and returns.
    prompts.removeIf([&id](const QuickPrompt &prompt) { return prompt.id == id; });
    assignCustomPrompts(std::move(prompts));
    QHash<QString, PromptWorkflow> workflows = designedPromptWorkflows.value();
    // The copy is written back only if it held the id, so a prompt without a workflow causes no
    // change.
    if (workflows.remove(id))
        designedPromptWorkflows = workflows;
    QHash<QString, QList<WorkflowApp>> sources = promptWorkflowSources.value();
    if (sources.remove(id))
        promptWorkflowSources = sources;
}

void AppState::assignCustomPrompts(QList<QuickPrompt> prompts)
{
    if (prompts == customPrompts.value())
        return;
    // Memory comes first: when the write to the defaults fails, the new list stays in use and the
    // user is told.
    customPrompts = prompts;
    if (!Config::setCustomPrompts(prompts, userDefaults()))
        lastError = composerCustomPromptsNotSaved;
}

void AppState::noteUnreadableCustomPrompts()
{
    // Only reports: the stored prompts are not touched, and a readable list leaves lastError as it
    // is.
    switch (Config::customPromptsReadState(userDefaults())) {
    case Config::CustomPromptsReadState::readable:
        return;
    case Config::CustomPromptsReadState::unreadable:
        lastError = composerCustomPromptsUnreadable;
        return;
    case Config::CustomPromptsReadState::partlyReadable:
        lastError = composerSomeCustomPromptsUnreadable;
        return;
    }
}

} // namespace velmora
