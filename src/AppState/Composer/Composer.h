#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/StoreArea.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AIExchange.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/QuickPrompt.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class MCPConnectionManager;
class PromptDictation;
class Sleeper;
class TranscriptEntry;
class UserDefaults;
struct ImportedContextFile;
struct MCPServerDescriptor;
struct ProvisionalLine;

namespace appstate {

class Grounding;
class LiveAnswer;
class RecordingSession;
class StoreTestSeam;
struct ComposerText;

// What the composer needs of the rest of the store.
struct ComposerContext
{
    UserDefaults &defaults;
    // When a window of the user's own speech opens during a call.
    Clock &clock;
    // Dictation and clarification depend on whether the call records.
    const RecordingSession &recording;
    // A typed question shows as the answer's prompt while it waits.
    LiveAnswer &liveAnswer;
    // The dictation service outside a call; none in a store built without one.
    std::function<std::shared_ptr<PromptDictation>()> dictation;
    // The call's lines and the provisional ones, for a window of the user's own speech.
    std::function<QList<TranscriptEntry>()> transcript;
    std::function<QList<ProvisionalLine>()> provisionalLines;
    // The call's documents and the connector manager (none until the app hands one in): what the
    // local planner may ask about.
    std::function<QList<ImportedContextFile>()> contextFiles;
    std::function<MCPConnectionManager *()> connectors;
    // The one notice line (lastError).
    std::function<void(const QString &)> reportError;
    // A typed question brings the chat tab forward.
    std::function<void()> showChat;
    // The transcript view's selection (navigation's), which a question about it quotes.
    std::function<QString()> transcriptSelection;
    // The answer run for a question as it goes out.
    std::function<void(const QString &prompt, const QList<QByteArray> &images)> runAnswer;
    // The fast model's assessment runs under the account and its model lease, bounded on this
    // sleeper, and reads the call's goal, its transcript in prompt form cut to `cap` and the
    // recent grounding reads.
    AccountModelAccess access;
    Sleeper &sleeper;
    const Grounding &grounding;
    std::function<QString()> callGoal;
    std::function<QString(qsizetype cap)> promptTranscript;
    // An assessment that could not run under the account: the question becomes the run the
    // failure strip retries, under `account`, and the failure shows.
    std::function<void(const QString &prompt, const QList<QByteArray> &images, const AccountOperationContext &account)>
        keepForRetry;
    std::function<void(AssistantFailure)> setFailure;
    // The prompt workflows follow the custom prompts: all rebuilt on a save, one dropped on a delete.
    std::function<void()> rebuildPromptWorkflows;
    std::function<void(const QString &id)> dropPromptWorkflow;
    // The user's ask that the next request carry the whole call; the answer run clears it.
    StoreProperty<bool> &fullContextRequested;
};

// The ask composer's store side: the text handed to it and not yet taken up, dictation into its
// text (the dictation service outside a call, a window of the user's own microphone lines during
// one), the images attached to the next question, the user's custom quick prompts and the prompt
// being drafted, and a typed question held back for clarification (the local planner's questions
// first, then the fast model's assessment, one at a time).
class Composer final : public StoreArea
{
public:
    explicit Composer(ComposerContext context);
    ~Composer();

    // A text handed to the composer that it has not taken up yet (it is off screen).
    const StoreProperty<std::optional<QString>> &draft() const { return m_draft; }
    // When the open window of the user's own speech began; none while none is open.
    const StoreProperty<std::optional<QDateTime>> &dictationWindowStart() const { return m_dictationWindowStart; }
    const StoreProperty<std::optional<PromptDraft>> &promptDraft() const { return m_promptDraft; }
    const StoreProperty<QList<Attachment>> &pendingImages() const { return m_pendingImages; }
    const StoreProperty<QList<QuickPrompt>> &customPrompts() const { return m_customPrompts; }
    const StoreProperty<std::optional<PendingClarification>> &pendingClarification() const
    {
        return m_pendingClarification;
    }
    // The fast model is assessing a question.
    const StoreProperty<bool> &clarifying() const { return m_clarifying; }

    // Hands `text` to the composer, after a blank line behind a text it has not taken up yet.
    void handText(const QString &text);
    // Replaces what the composer has not taken up with `text`.
    void replaceDraft(const QString &text);
    // The composer takes up the handed text: it leaves the store, an empty one too.
    std::optional<QString> takeDraft();
    // Hands the composer a draft quoting the transcript's selection, which stays; nothing without
    // a selection.
    void askAboutTranscriptSelection();

    // Outside a call starts or stops the dictation service; during a recording opens or closes a
    // window of the user's own speech in the call; otherwise nothing.
    void toggleDictation(ComposerText composer);

    void beginNewPrompt();
    void beginPromptFromText(const QString &text);
    // Opens the prompt editor on an existing prompt.
    void editPrompt(const QuickPrompt &prompt);
    // The prompt editor closed: no prompt is being drafted any more.
    void dismissPromptDraft();
    // Replaces the prompt with its id in place, or appends it; false (lastError says why) for a
    // prompt without a custom id or a prompt text.
    bool saveCustomPrompt(const QuickPrompt &prompt);
    // For the next send only: the answer run that goes out with it clears the ask again.
    void setFullContextRequested(bool requested);
    void deleteCustomPrompt(const QString &id);
    // The stored custom prompts, read at launch; says so when they did not read whole.
    void loadCustomPrompts();
    // Says so in lastError when the stored custom prompts did not read whole (they stay stored).
    void noteUnreadableCustomPrompts();

    // A typed question with the attached images. It may be held back as a pending clarification;
    // answering or skipping it runs it. False when it was refused (blank, or only images for a
    // model that cannot read them, which stay attached); the composer keeps its text then.
    bool ask(const QString &text);
    void resolveClarification(const QList<ClarificationAnswer> &answers);
    void skipClarification();
    // The local planner's questions over the call's documents and task-taking connectors; none
    // when there is nothing to ask.
    std::optional<QList<ClarifyingQuestion>> tierZeroClarification(const QString &prompt) const;
    void beginClarificationAssessment(const QString &prompt, const QList<QByteArray> &images);
    // A newer request replaces the held question and stops its assessment.
    void supersedeClarification();
    // The held question goes, unanswered and not run.
    void dropPendingClarification();
    // A question put on screen from outside the assistant (a test driver's poll); answering it runs
    // its request like any held question.
    void presentClarification(PendingClarification clarification);

    // A stand-in for a connector's tracker name when it can take tasks; unset, a server whose
    // cached tools include a task-creating one is a tracker under its own name.
    using TrackerName
        = std::function<std::optional<QString>(const MCPConnectionManager &, const MCPServerDescriptor &)>;
    void setConnectorTaskTrackerName(TrackerName name) { m_connectorTaskTrackerName = std::move(name); }

    // The images that go out with the next question: one appended, every one with an id removed.
    void appendPendingImage(Attachment image);
    void removePendingImage(const QUuid &id);

    // Cancels the dictation and the assessment and waits for them to unwind; the store calls it
    // before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    // What the fast model's assessment works from, gathered on the main thread before it starts.
    struct ClarificationAssessmentInputs;

    bool clarificationAllowed() const;
    // The fast model's check would go to the local model server that answers one request at a
    // time: the question goes straight to its answer instead (the local planner's questions still
    // come first).
    bool assessmentHoldsLocalServer() const;
    // The inputs of an assessment of `prompt`; none when the account context cannot be taken.
    std::optional<ClarificationAssessmentInputs> prepareClarificationAssessment(
        const QString &prompt, const QList<QByteArray> &images) const;
    // The questions worth asking back (none when nothing is), or no list when the account moved
    // under it (the question waits for a retry) or it was cancelled.
    QCoro::Task<std::optional<QList<ClarifyingQuestion>>> runClarificationAssessment(
        TaskContext context, ClarificationAssessmentInputs inputs);
    // An assessment that could not run under the account: kept for retry, with the failure shown.
    void failClarificationAssessment(const QString &prompt, const QList<QByteArray> &images);
    QCoro::Task<void> assess(TaskContext context, ClarificationAssessmentInputs inputs);
    void endAssessment();
    QCoro::Task<void> togglePromptDictation(
        TaskContext context, std::shared_ptr<PromptDictation> service, ComposerText composer);
    void toggleCallDictation(const ComposerText &composer);
    // The user's own lines since `start` (microphone lines only) and their provisional line.
    QString spokenSinceWindow(const QDateTime &start) const;
    // Publishes the list and stores it when it changed.
    void assignCustomPrompts(QList<QuickPrompt> prompts);

    ComposerContext m_context;
    TrackerName m_connectorTaskTrackerName;
    StoreProperty<std::optional<QString>> m_draft;
    StoreProperty<std::optional<QDateTime>> m_dictationWindowStart;
    StoreProperty<std::optional<PromptDraft>> m_promptDraft;
    StoreProperty<QList<Attachment>> m_pendingImages;
    StoreProperty<QList<QuickPrompt>> m_customPrompts;
    StoreProperty<std::optional<PendingClarification>> m_pendingClarification;
    StoreProperty<bool> m_clarifying { false };
    std::optional<TaskHandle<void>> m_clarifyingTask;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
