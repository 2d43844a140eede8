#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Context/AIDialogImport.h"
#include "Models/AttachmentImport.h"
#include "Models/ImportedContextFile.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class TranscriptionService;
class UserDefaults;
struct RecordingSettingsSnapshot;

namespace appstate {

class Composer;
class StoreTestSeam;

// What the context import reaches of the rest of the store: the call-context fields it appends to
// (the store's, written by other subsystems too), the composer's pending images, and what a media
// attach needs of the account and the transcription settings.
struct ContextImportContext
{
    UserDefaults &defaults;
    Clock &clock;
    // The call the context belongs to; a file made for another call is refused.
    const QUuid &currentSessionID;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    // True while any import runs: the count says how many, so that one ending leaves the others'
    // mark in place.
    StoreProperty<bool> &contextImporting;
    int &contextImportingCount;
    StoreProperty<bool> &attaching;
    StoreProperty<std::optional<QString>> &lastError;
    Composer &composer;
    // What clearing the call's context empties besides the files: the attached folders (with
    // their saved list), the notes and the applied set.
    std::function<void()> clearContextFolders;
    StoreProperty<QString> &contextNotes;
    std::optional<AppliedAccountContextSet> &appliedAccountContextSet;
    // The conversations of one picked chat export, waiting for the user to choose one.
    StoreProperty<QList<AIDialogImport::Conversation>> &pendingAIDialogChoice;
    // The files prompts see (the call's files the account may use, bounded, then the visible
    // folder files) and the meeting notes that go with a question; both feed the totals.
    std::function<QList<ImportedContextFile>()> promptVisibleFiles;
    std::function<std::optional<QString>()> meetingNotesForPrompt;
    // Work derived from saved history drops its results; run before a past-call file goes.
    std::function<void()> invalidateMeetingHistoryWork;
    // Mines the attached context for glossary terms; run after every file that is attached.
    std::function<void()> refreshContextGlossarySuggestions;
    // The account a media attach runs for, captured without a connector lease; none when the
    // account scope cannot be taken. Whether it is still the live one.
    std::function<std::optional<AccountOperationContext>()> captureAccount;
    std::function<bool(const AccountOperationContext &)> accountIsCurrent;
    // The running call's frozen settings while it is live, else the current ones.
    std::function<RecordingSettingsSnapshot()> mediaSettings;
    // A transcription service for one media batch, and the audio of one media file as WAV.
    std::function<std::shared_ptr<TranscriptionService>(
        const RecordingSettingsSnapshot &, const AccountOperationContext &)>
        makeTranscriber;
    std::function<QCoro::Task<QByteArray>(TaskContext, QUrl)> extractWAV;
};

// Marks the call's context as importing for as long as it lives (inside a coroutine: until its
// frame ends, finished or cancelled). Imports count up and down, so one that ends never clears the
// mark of another still running.
class ContextImportingMark final : private StoreArea
{
public:
    ContextImportingMark(StoreProperty<bool> &importing, int &count);
    ~ContextImportingMark();

private:
    StoreProperty<bool> &m_importing;
    int &m_count;
};

// The call's picked context: documents read into context files, images held for the next
// question, and audio or video transcribed into context files (attached folders are the
// ContextFolders area's). Every batch reports one outcome per picked item, keyed by the caller's
// id; cancelling an item skips it or takes back what it brought, so a cancelled import adds
// nothing.
// Problems of a batch are gathered into one line in lastError ("Import issues — ",
// "Image issues — ", "Media issues — " and the per-file notes joined by "; ").
class ContextImport final : public StoreArea
{
public:
    using Outcomes = QList<AttachmentOutcome>;

    explicit ContextImport(ContextImportContext context);
    ~ContextImport();

    // Documents, read one after another off the main thread, appended to contextFiles.
    TaskHandle<Outcomes> importContext(QList<AttachmentRequest> items, AttachmentsDone done = {});
    // Images of at most 20 MB, appended to the composer's pending images.
    TaskHandle<Outcomes> attachImages(QList<AttachmentRequest> items, AttachmentsDone done = {});
    // Audio or video transcribed under `lease`, published as attaching while it runs; without a
    // lease, or with one whose account is no longer current, every item fails at once.
    TaskHandle<Outcomes> attachMedia(
        QList<AttachmentRequest> items, std::optional<MediaAttachmentRequestLease> lease, AttachmentsDone done = {});
    // The lease a media attach picked now runs under; none without an account context.
    std::optional<MediaAttachmentRequestLease> mediaLease() const;

    // Cancels one item of a running batch: it is skipped, or what it already added is removed.
    // An item of a finished batch (or an unknown id) is left alone.
    void cancelAttachment(const QUuid &item);

    // Removes every file with that id; a past-call excerpt invalidates history-derived work first.
    void removeContextFile(const QUuid &id);
    // Attaches the chosen conversation of a chat export (at most 8,000 characters) and ends the
    // choice.
    void chooseAIDialog(const AIDialogImport::Conversation &conversation);
    // Ends the choice without attaching anything.
    void dismissAIDialogChoice();
    // Appends a file made for the call of that id; false, and nothing added, once another call is
    // the current one.
    bool appendFileForCall(const QUuid &callID, const ImportedContextFile &file);
    // Empties the call's files, folders (and their saved list) and notes, and forgets the applied
    // context set; pending images and a pending conversation choice stay.
    void clearAllContext();
    // Characters (as the user sees them) and sources of the context that goes to prompts: the
    // prompt-visible files, the notes, and the meeting notes' characters when they go along.
    qsizetype totalContextChars() const;
    int totalContextSources() const;
    void removeImage(const QUuid &id);
    // Every keystroke of the notes editor.
    void setContextNotes(const QString &notes);

    // Cancels the running batches and waits for them to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    enum class Target { contextFile, image };
    // One running item: its own cancellation, and where what it added went.
    struct RunningItem
    {
        TaskContext context;
        Target target = Target::contextFile;
        std::optional<QUuid> added;
    };

    // Registers the items (each with a cancellation of its own, cancelled with the batch) and runs
    // the batch under the area's scope; settles the outcomes of cancelled items.
    TaskHandle<Outcomes> start(Target target, std::function<QCoro::Task<Outcomes>(TaskContext)> batch,
        QList<AttachmentRequest> items, AttachmentsDone done);
    QCoro::Task<Outcomes> runImport(TaskContext context, QList<AttachmentRequest> items);
    QCoro::Task<Outcomes> runImages(TaskContext context, QList<AttachmentRequest> items);
    QCoro::Task<Outcomes> runMedia(
        TaskContext context, QList<AttachmentRequest> items, std::optional<MediaAttachmentRequestLease> lease);
    bool itemCancelled(const QUuid &item) const;
    TaskContext itemContext(const QUuid &item) const;
    // Appends a file to the call's context, recorded as what `item` brought, and refreshes the
    // glossary suggestions mined from the context.
    void addContextFile(const QUuid &item, const ImportedContextFile &file);
    void noteAdded(const QUuid &item, const QUuid &added);
    void takeBack(Target target, const QUuid &added);
    void refreshGlossary();

    ContextImportContext m_context;
    QHash<QUuid, RunningItem> m_running;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
