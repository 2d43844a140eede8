#pragma once

#include "Context/ContextFolder.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AIExchange.h"
#include "Models/AttachmentImport.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/ImportedContextFile.h"
#include "Models/QuickPrompt.h"
#include "Presentation/QuickPromptRules.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of the ask composer (the drafts handed to it, its text and dictation, the
// prompts and chips it offers, a question held for clarification, the call goal and Socratic mode)
// and the commands they give it. Read-only: every change comes from the store, announced once after
// the store operation that made it.
class ComposerFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString composerDraft READ composerDraft NOTIFY composerDraftChanged BINDABLE bindableComposerDraft)
    Q_PROPERTY(QString composerText READ composerText NOTIFY composerTextChanged BINDABLE bindableComposerText)
    Q_PROPERTY(
        QList<QuickPrompt> customPrompts READ customPrompts NOTIFY customPromptsChanged BINDABLE bindableCustomPrompts)
    Q_PROPERTY(QList<QuickPrompt> dockChips READ dockChips NOTIFY dockChipsChanged BINDABLE bindableDockChips)
    Q_PROPERTY(QList<PromptChipModel> dockPromptChips READ dockPromptChips NOTIFY dockPromptChipsChanged BINDABLE
            bindableDockPromptChips)
    Q_PROPERTY(bool hasPromptDraft READ hasPromptDraft NOTIFY hasPromptDraftChanged BINDABLE bindableHasPromptDraft)
    Q_PROPERTY(PromptDraft promptDraft READ promptDraft NOTIFY promptDraftChanged BINDABLE bindablePromptDraft)
    Q_PROPERTY(bool clarifying READ clarifying NOTIFY clarifyingChanged BINDABLE bindableClarifying)
    Q_PROPERTY(bool hasPendingClarification READ hasPendingClarification NOTIFY hasPendingClarificationChanged BINDABLE
            bindableHasPendingClarification)
    Q_PROPERTY(QList<ClarifyingQuestion> clarificationQuestions READ clarificationQuestions NOTIFY
            clarificationQuestionsChanged BINDABLE bindableClarificationQuestions)
    Q_PROPERTY(
        DictationState dictationState READ dictationState NOTIFY dictationStateChanged BINDABLE bindableDictationState)
    Q_PROPERTY(bool callDictationOpen READ callDictationOpen NOTIFY callDictationOpenChanged BINDABLE
            bindableCallDictationOpen)
    Q_PROPERTY(float dictationLevel READ dictationLevel NOTIFY dictationLevelChanged BINDABLE bindableDictationLevel)
    Q_PROPERTY(bool useConnectedAppsInPrompts READ useConnectedAppsInPrompts NOTIFY useConnectedAppsInPromptsChanged
            BINDABLE bindableUseConnectedAppsInPrompts)
    Q_PROPERTY(QString callGoal READ callGoal NOTIFY callGoalChanged BINDABLE bindableCallGoal)
    Q_PROPERTY(QString suggestedGoal READ suggestedGoal NOTIFY suggestedGoalChanged BINDABLE bindableSuggestedGoal)
    Q_PROPERTY(bool socraticModeEnabled READ socraticModeEnabled NOTIFY socraticModeEnabledChanged BINDABLE
            bindableSocraticModeEnabled)
    Q_PROPERTY(bool socraticBrokenOut READ socraticBrokenOut NOTIFY socraticBrokenOutChanged BINDABLE
            bindableSocraticBrokenOut)
    Q_PROPERTY(QString socraticNotice READ socraticNotice NOTIFY socraticNoticeChanged BINDABLE bindableSocraticNotice)
    Q_PROPERTY(bool socraticWillWithhold READ socraticWillWithhold NOTIFY socraticWillWithholdChanged BINDABLE
            bindableSocraticWillWithhold)
    Q_PROPERTY(int socraticRemainingExchanges READ socraticRemainingExchanges NOTIFY socraticRemainingExchangesChanged
            BINDABLE bindableSocraticRemainingExchanges)
    Q_PROPERTY(QList<ImportedContextFile> contextFiles READ contextFiles NOTIFY contextFilesChanged BINDABLE
            bindableContextFiles)
    Q_PROPERTY(QList<ContextFolder> contextFolders READ contextFolders NOTIFY contextFoldersChanged BINDABLE
            bindableContextFolders)
    Q_PROPERTY(
        QList<Attachment> pendingImages READ pendingImages NOTIFY pendingImagesChanged BINDABLE bindablePendingImages)
    Q_PROPERTY(bool attaching READ attaching NOTIFY attachingChanged BINDABLE bindableAttaching)
    Q_PROPERTY(
        bool contextImporting READ contextImporting NOTIFY contextImportingChanged BINDABLE bindableContextImporting)

public:
    // The dictation service outside a call.
    enum class DictationState { idle, listening, transcribing, failed };
    Q_ENUM(DictationState)

    explicit ComposerFacade(AppState &store, QObject *parent = nullptr);
    ~ComposerFacade() override;

    // A text handed to the ask composer; empty when none waits.
    QString composerDraft() const { return m_composerDraft.value(); }
    QBindable<QString> bindableComposerDraft() const { return &m_composerDraft; }
    // The composer's text as the view last gave it, with dictated text appended.
    QString composerText() const { return m_composerText.value(); }
    QBindable<QString> bindableComposerText() const { return &m_composerText; }
    // The user's own quick prompts in their stored order.
    QList<QuickPrompt> customPrompts() const { return m_customPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableCustomPrompts() const { return &m_customPrompts; }
    // The prompt dock's chips for the current call, from its last lines and history.
    QList<QuickPrompt> dockChips() const { return m_dockChips.value(); }
    QBindable<QList<QuickPrompt>> bindableDockChips() const { return &m_dockChips; }
    // The dock's chips as the quick prompts bar shows them: adapted to the call, with their
    // shortcut, workflow and reason (or why they cannot run), once per transcript revision.
    QList<PromptChipModel> dockPromptChips() const { return m_dockPromptChips.value(); }
    QBindable<QList<PromptChipModel>> bindableDockPromptChips() const { return &m_dockPromptChips; }
    // Every offered built-in in panel order, then the custom prompts, read as asked: only the
    // all-prompts list and the unfolded bar show them.
    QList<PromptChipModel> panelPromptChips() const;
    // The custom prompt being created in the prompt editor.
    bool hasPromptDraft() const { return m_hasPromptDraft.value(); }
    QBindable<bool> bindableHasPromptDraft() const { return &m_hasPromptDraft; }
    PromptDraft promptDraft() const { return m_promptDraft.value(); }
    QBindable<PromptDraft> bindablePromptDraft() const { return &m_promptDraft; }
    // A clarifying question is being worked out before the answer.
    bool clarifying() const { return m_clarifying.value(); }
    QBindable<bool> bindableClarifying() const { return &m_clarifying; }
    // The ask composer. A question is held back while its clarifying questions are open.
    bool hasPendingClarification() const { return m_hasPendingClarification.value(); }
    QBindable<bool> bindableHasPendingClarification() const { return &m_hasPendingClarification; }
    QList<ClarifyingQuestion> clarificationQuestions() const { return m_clarificationQuestions.value(); }
    QBindable<QList<ClarifyingQuestion>> bindableClarificationQuestions() const { return &m_clarificationQuestions; }
    DictationState dictationState() const { return m_dictationState.value(); }
    QBindable<DictationState> bindableDictationState() const { return &m_dictationState; }
    // During a recording: a dictation window is open over the call's own speech.
    bool callDictationOpen() const { return m_callDictationOpen.value(); }
    QBindable<bool> bindableCallDictationOpen() const { return &m_callDictationOpen; }
    // The microphone level while dictating, 0 otherwise.
    float dictationLevel() const { return m_dictationLevel.value(); }
    QBindable<float> bindableDictationLevel() const { return &m_dictationLevel; }
    // The prompts the composer may start from: the built-in ones worded for this recording and
    // answer style, then the user's own unchanged.
    QList<QuickPrompt> startingPrompts() const;
    // Takes up the text handed to the composer (an empty one too); none when none waits.
    std::optional<QString> takeComposerDraft();
    bool useConnectedAppsInPrompts() const { return m_useConnectedAppsInPrompts.value(); }
    QBindable<bool> bindableUseConnectedAppsInPrompts() const { return &m_useConnectedAppsInPrompts; }
    QString callGoal() const { return m_callGoal.value(); }
    QBindable<QString> bindableCallGoal() const { return &m_callGoal; }
    // The goal the copilot proposes; empty when none.
    QString suggestedGoal() const { return m_suggestedGoal.value(); }
    QBindable<QString> bindableSuggestedGoal() const { return &m_suggestedGoal; }
    bool socraticModeEnabled() const { return m_socraticModeEnabled.value(); }
    QBindable<bool> bindableSocraticModeEnabled() const { return &m_socraticModeEnabled; }
    // The next answer is to be given plainly although Socratic mode is on.
    bool socraticBrokenOut() const { return m_socraticBrokenOut.value(); }
    QBindable<bool> bindableSocraticBrokenOut() const { return &m_socraticBrokenOut; }
    QString socraticNotice() const { return m_socraticNotice.value(); }
    QBindable<QString> bindableSocraticNotice() const { return &m_socraticNotice; }
    // Socratic mode will ask back rather than answer the next typed question.
    bool socraticWillWithhold() const { return m_socraticWillWithhold.value(); }
    QBindable<bool> bindableSocraticWillWithhold() const { return &m_socraticWillWithhold; }
    int socraticRemainingExchanges() const { return m_socraticRemainingExchanges.value(); }
    QBindable<int> bindableSocraticRemainingExchanges() const { return &m_socraticRemainingExchanges; }
    // The call's context files, in the order they were attached.
    QList<ImportedContextFile> contextFiles() const { return m_contextFiles.value(); }
    QBindable<QList<ImportedContextFile>> bindableContextFiles() const { return &m_contextFiles; }
    QList<ContextFolder> contextFolders() const { return m_contextFolders.value(); }
    QBindable<QList<ContextFolder>> bindableContextFolders() const { return &m_contextFolders; }
    // The images that go out with the next question.
    QList<Attachment> pendingImages() const { return m_pendingImages.value(); }
    QBindable<QList<Attachment>> bindablePendingImages() const { return &m_pendingImages; }
    // Attached audio or video is being transcribed.
    bool attaching() const { return m_attaching.value(); }
    QBindable<bool> bindableAttaching() const { return &m_attaching; }
    // A document or folder import is reading files.
    bool contextImporting() const { return m_contextImporting.value(); }
    QBindable<bool> bindableContextImporting() const { return &m_contextImporting; }

    // The attach menu's imports. Each item is the composer's own id and the picked URL; `done`
    // runs once on the main thread with one outcome per item, in order (not at all when the facade
    // is gone by then). Problems show in the store's error line.
    void importContext(const QList<AttachmentRequest> &items, AttachmentsDone done = {});
    void attachImages(const QList<AttachmentRequest> &items, AttachmentsDone done = {});
    void attachContextFolder(const AttachmentRequest &item, AttachmentsDone done = {});
    // Under the account and transcription settings of the moment; fails every item at once when
    // no account context can be taken.
    void attachMedia(const QList<AttachmentRequest> &items, AttachmentsDone done = {});
    // Cancels one importing item: it adds nothing, or what it added is taken back.
    void cancelAttachment(const QUuid &item);
    void removeContextFile(const QUuid &id);
    void removeImage(const QUuid &id);
    void detachContextFolder(const QUuid &id);
    // The file entry's picker filters (a file dialog's name filters) and its help line.
    static QStringList fileImportFilters();
    static QString fileImportSummary();

public Q_SLOTS:
    // False when the store refused the question; the composer keeps its text then.
    bool ask(const QString &text);
    void resolveClarification(const QList<ClarificationAnswer> &answers);
    void skipClarification();
    // The view keeps the facade's copy of its text current, so dictation appends to what is shown.
    void setComposerText(const QString &text);
    void toggleDictation();
    void beginNewPrompt();
    void beginPromptFromText(const QString &text);
    // Opens the prompt editor on an existing prompt.
    void editPrompt(const QuickPrompt &prompt);
    // False when the store refused the prompt (its error line says why).
    bool saveCustomPrompt(const QuickPrompt &prompt);
    // The prompt editor closed, saved or not.
    void dismissPromptDraft();
    void deleteCustomPrompt(const QString &id);
    // The command palette, where the user asks without leaving the call.
    void openCommandPalette();
    // The user's edit of the call goal.
    void setCallGoal(const QString &goal);
    // Stored and persisted by the store.
    void setUseConnectedAppsInPrompts(bool enabled);

Q_SIGNALS:
    // Something asks the copilot pane to put keyboard focus in its prompt box.
    void promptFocusRequested();

    void composerDraftChanged();
    void composerTextChanged();
    void customPromptsChanged();
    void dockChipsChanged();
    void dockPromptChipsChanged();
    void hasPromptDraftChanged();
    void promptDraftChanged();
    void clarifyingChanged();
    void hasPendingClarificationChanged();
    void clarificationQuestionsChanged();
    void dictationStateChanged();
    void callDictationOpenChanged();
    void dictationLevelChanged();
    void useConnectedAppsInPromptsChanged();
    void callGoalChanged();
    void suggestedGoalChanged();
    void socraticModeEnabledChanged();
    void socraticBrokenOutChanged();
    void socraticNoticeChanged();
    void socraticWillWithholdChanged();
    void socraticRemainingExchangesChanged();
    void contextFilesChanged();
    void contextFoldersChanged();
    void pendingImagesChanged();
    void attachingChanged();
    void contextImportingChanged();

private:
    void refresh();
    void announceEvents();
    QList<PromptChipModel> builtinChips(const QList<QuickPromptsRules::BuiltinEntry> &entries) const;

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;
    int m_focusToken = 0;
    bool m_announcesEvents = false;
    // The live answer's prompt id, all the dock reads of it: a streamed token changes only the
    // answer's text, so it leaves this alone and refreshes nothing.
    QProperty<std::optional<QString>> m_livePromptID;

    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QString, m_composerDraft, &ComposerFacade::composerDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QString, m_composerText, &ComposerFacade::composerTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ComposerFacade, QList<QuickPrompt>, m_customPrompts, &ComposerFacade::customPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QList<QuickPrompt>, m_dockChips, &ComposerFacade::dockChipsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ComposerFacade, QList<PromptChipModel>, m_dockPromptChips, &ComposerFacade::dockPromptChipsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_hasPromptDraft, false, &ComposerFacade::hasPromptDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, PromptDraft, m_promptDraft, &ComposerFacade::promptDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ComposerFacade, bool, m_clarifying, false, &ComposerFacade::clarifyingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_hasPendingClarification, false, &ComposerFacade::hasPendingClarificationChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QList<ClarifyingQuestion>, m_clarificationQuestions,
        &ComposerFacade::clarificationQuestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, DictationState, m_dictationState, DictationState::idle, &ComposerFacade::dictationStateChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_callDictationOpen, false, &ComposerFacade::callDictationOpenChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, float, m_dictationLevel, 0.0F, &ComposerFacade::dictationLevelChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_useConnectedAppsInPrompts, false, &ComposerFacade::useConnectedAppsInPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QString, m_callGoal, &ComposerFacade::callGoalChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QString, m_suggestedGoal, &ComposerFacade::suggestedGoalChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_socraticModeEnabled, false, &ComposerFacade::socraticModeEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_socraticBrokenOut, false, &ComposerFacade::socraticBrokenOutChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ComposerFacade, QString, m_socraticNotice, &ComposerFacade::socraticNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_socraticWillWithhold, false, &ComposerFacade::socraticWillWithholdChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, int, m_socraticRemainingExchanges, 0, &ComposerFacade::socraticRemainingExchangesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ComposerFacade, QList<ImportedContextFile>, m_contextFiles, &ComposerFacade::contextFilesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ComposerFacade, QList<ContextFolder>, m_contextFolders, &ComposerFacade::contextFoldersChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ComposerFacade, QList<Attachment>, m_pendingImages, &ComposerFacade::pendingImagesChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ComposerFacade, bool, m_attaching, false, &ComposerFacade::attachingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ComposerFacade, bool, m_contextImporting, false, &ComposerFacade::contextImportingChanged)
};

} // namespace velmora
