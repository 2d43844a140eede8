/*
 * Copies the composer's share of the application store into bindable properties and forwards the
 * views' commands back to the store. The constructor watches the store's properties through one
 * ChangeCoalescer, whose callback, refresh(), reads the whole state again, publishes it as a batch
 * and then announces one-off events. Commands do not write the mirrored properties themselves;
 * their effect returns through the same watch and refresh path. Two values go around it: the
 * composer text, which the view and dictation write, and the dictation level. Callbacks handed to
 * the store hold the facade weakly, as they may run after it is gone.
 */
#include "ComposerFacade.h"

#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/ComposerRules.h"
#include "ChangeCoalescer.h"
#include "Context/ContextImporter.h"
#include "FileImportFilters.h"
#include "Transcription/PromptDictation.h"

#include <QPointer>

namespace velmora {

namespace {

// The composer's text as the facade holds it; a facade gone meanwhile reads as blank and takes nothing.
appstate::ComposerText composerBinding(ComposerFacade *facade)
{
    // Both closures copy this QPointer, which turns null when the facade is destroyed; a raw
    // pointer would dangle if dictation finished later.
    QPointer<ComposerFacade> self(facade);
    return { [self] { return self ? self->composerText() : QString(); },
        [self](const QString &text) {
            // Writing through the setter changes the bindable property, so the view is notified of
            // dictated text.
            if (self)
                self->setComposerText(text);
        } };
}

// Translates the service's state into the facade's own enum, which is registered with Qt's
// meta-object system for views.
ComposerFacade::DictationState dictationStateOf(const AppState &store)
{
    // The dictation service is optional; without one the composer shows idle.
    if (!store.recordingState().dictation)
        return ComposerFacade::DictationState::idle;
    switch (store.recordingState().dictation->state().kind) {
    case PromptDictation::State::idle:
        return ComposerFacade::DictationState::idle;
    case PromptDictation::State::listening:
        return ComposerFacade::DictationState::listening;
    case PromptDictation::State::transcribing:
        return ComposerFacade::DictationState::transcribing;
    case PromptDictation::State::failed:
        return ComposerFacade::DictationState::failed;
    }
    // Reached just for a kind that none of the cases names, which then reads as idle.
    return ComposerFacade::DictationState::idle;
}

} // namespace

// The order matters: watches first, then the current focus token, then a first refresh, and event
// announcements last. Members initialise in declaration order, so m_store is set before the
// coalescer is created.
ComposerFacade::ComposerFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // A store value that refresh() mirrors needs its source watched here, or the property stays
    // stale until something else triggers a refresh.
    m_changes->watch(store.composer().draft());
    // This token feeds no property; announceEvents() compares it to notice a request for focus.
    m_changes->watch(store.navigation().composerFocusToken());
    m_changes->watch(store.composer().customPrompts());
    m_changes->watch(store.composer().promptDraft());
    m_changes->watch(store.composer().clarifying());
    m_changes->watch(store.composer().pendingClarification());
    m_changes->watch(store.composer().dictationWindowStart());
    m_changes->watch(store.assistant().useConnectedAppsInPrompts);
    m_changes->watch(store.assistant().callGoal);
    m_changes->watch(store.assistant().suggestedGoal);
    m_changes->watch(store.assistant().socraticModeEnabled);
    m_changes->watch(store.assistant().socraticBrokenOut);
    m_changes->watch(store.assistant().socraticNotice);
    m_changes->watch(store.assistant().socraticExchanges);
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextImporting);
    m_changes->watch(store.composer().pendingImages());
    m_changes->watch(store.assistant().attaching);
    // The dock chips follow the transcript's tail, the recording and what was asked last; the
    // Socratic counters follow the recording too.
    m_changes->watch(store.recording().status());
    m_changes->watch(store.assistant().aiHistory);
    // The binding runs again whenever the answer changes, but watchers hear of it only if the
    // resulting id differs. It refers to the store directly, another reason the store must outlive
    // the facade.
    m_livePromptID.setBinding([&store] { return store.liveAnswer().answer().value().promptID; });
    m_changes->watch(m_livePromptID);
    // The edit's content is ignored because refresh() reads everything anew. The returned handle
    // is stored in a member to keep it for the facade's lifetime.
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    // The service is looked up once, here, so it has to exist before the facade does for these
    // connections to be made.
    if (store.recordingState().dictation) {
        connect(store.recordingState().dictation.get(), &PromptDictation::stateChanged, m_changes,
            &ChangeCoalescer::schedule);
        // The level moves many times a second: it goes straight to its property.
        connect(store.recordingState().dictation.get(), &PromptDictation::levelChanged, this,
            [this] { m_dictationLevel = m_store.recordingState().dictation->level(); });
        // A take the time limit ended is transcribed without a press: its text is the composer's too.
        connect(store.recordingState().dictation.get(), &PromptDictation::autoStopTranscribed, this,
            [this](const QString &text) { appstate::appendToComposer(text, composerBinding(this)); });
    }
    // What the store holds before the facade exists is its state, not an event.
    m_focusToken = store.navigation().composerFocusToken().value();
    // Called directly rather than scheduled, so the properties are filled by the time the
    // constructor returns. Announcements are still off at this point.
    refresh();
    m_announcesEvents = true;
}

ComposerFacade::~ComposerFacade() = default;

// Reads the full state instead of tracking what changed, so many changes can share one run. It
// leaves m_composerText and m_dictationLevel alone, since they have their own writers.
void ComposerFacade::refresh()
{
    {
        // The inner braces end the batch before announceEvents() is called.
        PropertyBatch batch;
        // A missing draft and an empty one both become an empty string here; takeComposerDraft()
        // still tells them apart.
        batch.set(m_composerDraft, m_store.composer().draft().value().value_or(QString()));
        batch.set(m_customPrompts, m_store.composer().customPrompts().value());
        // Fetched once, so that both dock properties describe the same list of prompts.
        const QList<QuickPrompt> dock = m_store.liveAnswer().dockChips();
        batch.set(m_dockPromptChips,
            builtinChips(QuickPromptsRules::entries(
                dock, QuickPromptResolver::Configuration(m_store.research().connectedConnectorKeywords()))));
        batch.set(m_dockChips, dock);
        // The optional is split into a flag and a value. Without a draft promptDraft is a
        // default-constructed one, so a reader has to check hasPromptDraft first.
        const std::optional<PromptDraft> draft = m_store.composer().promptDraft().value();
        batch.set(m_hasPromptDraft, draft.has_value());
        batch.set(m_promptDraft, draft.value_or(PromptDraft {}));
        batch.set(m_clarifying, m_store.composer().clarifying().value());
        // Same split as above: the questions list is empty when nothing is pending, but the flag
        // is what says whether a question is held.
        const std::optional<PendingClarification> pending = m_store.composer().pendingClarification().value();
        batch.set(m_hasPendingClarification, pending.has_value());
        batch.set(m_clarificationQuestions, pending ? pending->questions : QList<ClarifyingQuestion>());
        batch.set(m_dictationState, dictationStateOf(m_store));
        batch.set(m_callDictationOpen, m_store.composer().dictationWindowStart().value().has_value());
        batch.set(m_useConnectedAppsInPrompts, m_store.assistant().useConnectedAppsInPrompts.value());
        batch.set(m_callGoal, m_store.assistant().callGoal.value());
        batch.set(m_suggestedGoal, m_store.assistant().suggestedGoal.value().value_or(QString()));
        batch.set(m_socraticModeEnabled, m_store.assistant().socraticModeEnabled.value());
        batch.set(m_socraticBrokenOut, m_store.assistant().socraticBrokenOut.value());
        batch.set(m_socraticNotice, m_store.assistant().socraticNotice.value().value_or(QString()));
        // This and the remaining count are worked out by calls rather than held in a watched
        // property, so they are as fresh as the last refresh. The Socratic and recording watches
        // in the constructor keep them current.
        batch.set(m_socraticWillWithhold, m_store.promptRuns().socraticWillWithhold());
        batch.set(m_socraticRemainingExchanges, m_store.promptRuns().socraticRemainingExchanges());
        batch.set(m_contextFiles, m_store.contextState().contextFiles.value());
        batch.set(m_contextFolders, m_store.contextState().contextFolders.value());
        batch.set(m_pendingImages, m_store.composer().pendingImages().value());
        batch.set(m_attaching, m_store.assistant().attaching.value());
        batch.set(m_contextImporting, m_store.contextState().contextImporting.value());
    }
    // Events after the batch: their slots read properties that already show them.
    announceEvents();
}

// Works in two passes: it collects the prompts that can run and asks for their reasons in one
// call, then builds a chip for every entry, excluded ones included, in the given order.
QList<PromptChipModel> ComposerFacade::builtinChips(const QList<QuickPromptsRules::BuiltinEntry> &entries) const
{
    // The store's reasons only for prompts that can run: an excluded one says why not.
    QList<QuickPrompt> open;
    for (const QuickPromptsRules::BuiltinEntry &entry : entries)
        if (!entry.exclusion)
            open.append(entry.prompt);
    // The second pass needs exactly one reason per open prompt, in the same order.
    const QList<std::optional<QString>> reasons = m_store.grounding().promptReasons(open);
    QList<PromptChipModel> chips;
    chips.reserve(entries.size());
    // Index into reasons, which is shorter than entries when some are excluded. With entries A, B
    // (excluded) and C, reasons holds two items: A takes index 0, B takes none and leaves the
    // index at 1, and C takes index 1.
    qsizetype next = 0;
    for (const QuickPromptsRules::BuiltinEntry &entry : entries) {
        // Just the displayed prompt is adapted to the recording; the workflow and the reason are
        // looked up with the prompt as offered. The conditional evaluates one branch, so next
        // advances for open entries alone.
        chips.append(QuickPromptsRules::builtinChip(entry, m_store.promptRuns().promptForCurrentRecording(entry.prompt),
            m_store.grounding().workflowSummary(entry.prompt), entry.exclusion ? std::nullopt : reasons.at(next++)));
    }
    return chips;
}

// Built afresh on each call and not backed by a property, so a view showing this list must ask
// again after a change.
QList<PromptChipModel> ComposerFacade::panelPromptChips() const
{
    QList<PromptChipModel> chips = builtinChips(QuickPromptsRules::panelBuiltins(
        QuickPromptResolver::Configuration(m_store.research().connectedConnectorKeywords())));
    // Custom prompts go in unadapted, unlike the built-in ones, and follow them in stored order.
    for (const QuickPrompt &prompt : m_store.composer().customPrompts().value())
        chips.append(QuickPromptsRules::customChip(
            prompt, m_store.grounding().workflowSummary(prompt), m_store.grounding().promptReason(prompt)));
    return chips;
}

// Turns a changed token into a signal. If the token moves from 4 to 6 between two refreshes, the
// signal still goes out once.
void ComposerFacade::announceEvents()
{
    const int focusToken = m_store.navigation().composerFocusToken().value();
    const bool focusAsked = focusToken != m_focusToken;
    // Stored before emitting, so a slot that leads to another refresh does not announce the same
    // request twice. It is also stored while announcements are off.
    m_focusToken = focusToken;
    if (m_announcesEvents && focusAsked)
        Q_EMIT promptFocusRequested();
}

// The facade's copy of the text is left alone whatever the result, so a view that empties its box
// has to report that through setComposerText().
bool ComposerFacade::ask(const QString &text)
{
    return m_store.composer().ask(text);
}

QList<QuickPrompt> ComposerFacade::startingPrompts() const
{
    QList<QuickPrompt> prompts;
    for (const QuickPrompt &prompt : QuickPrompts::all())
        prompts.append(m_store.promptRuns().promptForCurrentRecording(prompt));
    prompts.append(m_store.composer().customPrompts().value());
    return prompts;
}

// The text comes straight from the store; the composerDraft property is updated by refresh(), not
// here.
std::optional<QString> ComposerFacade::takeComposerDraft()
{
    return m_store.composer().takeDraft();
}

void ComposerFacade::resolveClarification(const QList<ClarificationAnswer> &answers)
{
    m_store.composer().resolveClarification(answers);
}

void ComposerFacade::skipClarification()
{
    m_store.composer().skipClarification();
}

// Setting an equal text emits no change signal, so a view that echoes the property back does not
// loop.
void ComposerFacade::setComposerText(const QString &text)
{
    m_composerText = text;
}

// The store receives accessors rather than a copy of the text, so dictated words join what the
// composer holds when they arrive.
void ComposerFacade::toggleDictation()
{
    m_store.composer().toggleDictation(composerBinding(this));
}

void ComposerFacade::editPrompt(const QuickPrompt &prompt)
{
    m_store.composer().editPrompt(prompt);
}

void ComposerFacade::beginNewPrompt()
{
    m_store.composer().beginNewPrompt();
}

void ComposerFacade::beginPromptFromText(const QString &text)
{
    m_store.composer().beginPromptFromText(text);
}

bool ComposerFacade::saveCustomPrompt(const QuickPrompt &prompt)
{
    return m_store.composer().saveCustomPrompt(prompt);
}

void ComposerFacade::dismissPromptDraft()
{
    m_store.composer().dismissPromptDraft();
}

void ComposerFacade::deleteCustomPrompt(const QString &id)
{
    m_store.composer().deleteCustomPrompt(id);
}

void ComposerFacade::openCommandPalette()
{
    m_store.navigation().openPalette();
}

// m_callGoal is not set here; the new goal arrives through the watch on the store's callGoal.
void ComposerFacade::setCallGoal(const QString &goal)
{
    m_store.liveWatches().setCallGoal(goal);
}

void ComposerFacade::setUseConnectedAppsInPrompts(bool enabled)
{
    m_store.assistantSettings().setUseConnectedAppsInPrompts(enabled);
}

namespace {

// The caller's completion, dropped when the facade went before the batch ended.
AttachmentsDone guarded(ComposerFacade *facade, AttachmentsDone done)
{
    // An empty completion stays empty. Wrapping it would give the store a callable that looks set
    // but has nothing to run.
    if (!done)
        return {};
    // The completion is moved into the closure, which therefore owns it until the import lets go
    // of it.
    return [self = QPointer<ComposerFacade>(facade), done = std::move(done)](const QList<AttachmentOutcome> &outcomes) {
        if (self)
            done(outcomes);
    };
}

} // namespace

void ComposerFacade::importContext(const QList<AttachmentRequest> &items, AttachmentsDone done)
{
    m_store.contextImport().importContext(items, guarded(this, std::move(done)));
}

void ComposerFacade::attachImages(const QList<AttachmentRequest> &items, AttachmentsDone done)
{
    m_store.contextImport().attachImages(items, guarded(this, std::move(done)));
}

// Folders belong to a different part of the store than files, images and media, which is why
// detaching and cancelling also go there.
void ComposerFacade::attachContextFolder(const AttachmentRequest &item, AttachmentsDone done)
{
    m_store.attachedFolders().attachContextFolder(item, guarded(this, std::move(done)));
}

void ComposerFacade::attachMedia(const QList<AttachmentRequest> &items, AttachmentsDone done)
{
    // Named because the same object both supplies the lease and runs the import. The lease is
    // taken during this call, not when the work begins.
    appstate::ContextImport &import = m_store.contextImport();
    import.attachMedia(items, import.mediaLease(), guarded(this, std::move(done)));
}

// An id alone does not tell which importer holds the item, so both are asked, and each will also
// receive ids that belong to the other.
void ComposerFacade::cancelAttachment(const QUuid &item)
{
    m_store.contextImport().cancelAttachment(item);
    m_store.attachedFolders().cancelAttachment(item);
}

void ComposerFacade::removeContextFile(const QUuid &id)
{
    m_store.contextImport().removeContextFile(id);
}

void ComposerFacade::removeImage(const QUuid &id)
{
    m_store.contextImport().removeImage(id);
}

void ComposerFacade::detachContextFolder(const QUuid &id)
{
    m_store.attachedFolders().detachContextFolder(id);
}

// Static like the summary below, so a file dialog can be set up without a facade instance.
QStringList ComposerFacade::fileImportFilters()
{
    return FileImportFilters::nameFilters();
}

QString ComposerFacade::fileImportSummary()
{
    return ContextImporter::pickerSummary();
}

} // namespace velmora

#include "moc_ComposerFacade.cpp"
