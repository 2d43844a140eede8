/*
 * Attaches picked files, images and media to the call as background batches, where single items
 * can be cancelled while the rest go on. Every batch enters through start, which registers its
 * items in m_running, runs one of the three runners (import, images, media), then settles one
 * outcome per item and calls the caller's callback. The runners wait on slow work, check again
 * that the item and, for files and media, the account still hold, and only then publish. An added
 * file or image has its id noted in m_running, and that lets a late cancel remove it again. The
 * remaining methods edit the same published file list, notes and pending choice directly.
 */
#include "ContextImport.h"

#include "AppState/Composer/Composer.h"
#include "Context/ContextImporter.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionService.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// 20 × 1024 × 1024 bytes. The limit itself is allowed: a file of exactly 20,971,520 bytes is read,
// one of 20,971,521 is reported as too large.
constexpr qint64 kMaximumImageBytes = 20'971'520;
// A conversation found alone in a picked file is attached cut to this many characters.
constexpr qsizetype kConversationCharacters = 8'000;

// The picked item's name as the issue lines give it: the URL's last path component.
QString nameOf(const QUrl &url)
{
    // A URL whose path ends in a slash has an empty file name, so the whole URL is shown instead
    // of a blank name in front of the issue.
    const QString name = url.fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

// With the lead "Image issues — " and the issues "a.png: unreadable" and "b.png: unreadable" this
// gives "Image issues — a.png: unreadable; b.png: unreadable".
QString summary(const QString &lead, const QStringList &issues)
{
    return lead + issues.join(u"; "_s);
}

// The bytes of one picked image, read on a worker thread; none when it cannot be read. Larger
// than the limit is told apart before anything is read, so a huge file is never loaded.
struct ImageRead
{
    std::optional<QByteArray> bytes;
    // Set only while `bytes` is empty, so that runImages can tell the size message from the
    // "unreadable" one.
    bool tooLarge = false;
};

QCoro::Task<ImageRead> readImage(TaskContext context, QString path)
{
    context.checkCancellation();
    // Held by this coroutine's frame until the awaited work has returned, because that work runs
    // on it.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.image-read"_s);
    co_return co_await async::runOn(*executor, context, [path](TaskContext) -> QCoro::Task<ImageRead> {
        const QFileInfo info(path);
        // False for a missing path as well as for a folder; both end up as unreadable.
        if (!info.isFile())
            co_return ImageRead {};
        if (info.size() > kMaximumImageBytes)
            co_return ImageRead { .tooLarge = true };
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            co_return ImageRead {};
        QByteArray bytes = file.readAll();
        // readAll gives back whatever it got and does not report a failure itself, so without this
        // check a half-read image would be attached as if it were whole.
        if (file.error() != QFileDevice::NoError)
            co_return ImageRead {};
        // Measured again on what was really read, since the file can grow between the size check
        // and the read.
        if (bytes.size() > kMaximumImageBytes)
            co_return ImageRead { .tooLarge = true };
        co_return ImageRead { .bytes = std::move(bytes) };
    });
}

} // namespace

ContextImportingMark::ContextImportingMark(StoreProperty<bool> &importing, int &count)
    : m_importing(importing)
    , m_count(count)
{
    // Only the step from 0 to 1 publishes, so a mark raised while another is up changes the count
    // and nothing else.
    if (m_count++ == 0)
        publish(m_importing, true);
}

ContextImportingMark::~ContextImportingMark()
{
    // With two marks up, the first to go takes the count from 2 to 1 and leaves the flag raised;
    // the second takes it to 0 and lowers it. The count is held at 0, so the next mark again sees
    // the step from 0 to 1.
    if (--m_count <= 0) {
        m_count = 0;
        publish(m_importing, false);
    }
}

ContextImport::ContextImport(ContextImportContext context)
    : m_context(std::move(context))
{ }

ContextImport::~ContextImport() = default;

TaskHandle<ContextImport::Outcomes> ContextImport::importContext(QList<AttachmentRequest> items, AttachmentsDone done)
{
    // The items are copied into the closure because both sides need them: the runner works through
    // its copy while start keeps its own to register and settle them.
    return start(
        Target::contextFile, [this, items](TaskContext context) { return runImport(std::move(context), items); }, items,
        std::move(done));
}

TaskHandle<ContextImport::Outcomes> ContextImport::attachImages(QList<AttachmentRequest> items, AttachmentsDone done)
{
    // The image target makes a late cancel remove the picture from the composer and not search the
    // context files.
    return start(
        Target::image, [this, items](TaskContext context) { return runImages(std::move(context), items); }, items,
        std::move(done));
}

TaskHandle<ContextImport::Outcomes> ContextImport::attachMedia(
    QList<AttachmentRequest> items, std::optional<MediaAttachmentRequestLease> lease, AttachmentsDone done)
{
    // The target is a context file, not a media kind, because what a recording leaves behind is
    // its transcript, added as a file.
    return start(
        Target::contextFile,
        [this, items, lease = std::move(lease)](
            TaskContext context) { return runMedia(std::move(context), items, lease); },
        items, std::move(done));
}

std::optional<MediaAttachmentRequestLease> ContextImport::mediaLease() const
{
    // Account and settings are taken together, so a batch started with this lease transcribes with
    // the settings that held at that moment. Without an account there is no lease, and runMedia
    // then reports that for each item.
    std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account)
        return std::nullopt;
    return MediaAttachmentRequestLease { .account = std::move(*account), .settings = m_context.mediaSettings() };
}

void ContextImport::cancelAttachment(const QUuid &item)
{
    const auto found = m_running.find(item);
    if (found == m_running.end())
        return;
    // The entry stays in m_running after the cancel: the runner sees the item as cancelled at its
    // next check, and start removes the entry when it settles the batch.
    found->context.cancel();
    // The noted id is cleared before the removal, so that the settling loop in start does not take
    // the same file or image back a second time.
    if (const std::optional<QUuid> added = std::exchange(found->added, std::nullopt))
        takeBack(found->target, *added);
}

void ContextImport::removeContextFile(const QUuid &id)
{
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    const auto found
        = std::find_if(files.cbegin(), files.cend(), [&id](const ImportedContextFile &file) { return file.id == id; });
    if (found == files.cend())
        return;
    // A file with a source session is an excerpt of a past call, so work derived from it is
    // invalidated before the file goes. This has to read `found` ahead of removeIf, which changes
    // the list the iterator points into.
    if (found->sourceSessionID && m_context.invalidateMeetingHistoryWork)
        m_context.invalidateMeetingHistoryWork();
    files.removeIf([&id](const ImportedContextFile &file) { return file.id == id; });
    publish(m_context.contextFiles, std::move(files));
}

void ContextImport::chooseAIDialog(const AIDialogImport::Conversation &conversation)
{
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    // The file is built before the pending choice is emptied below, so a `conversation` that
    // refers into that list is still valid here. The file belongs to no running item, so
    // cancelling the import that offered it does not remove it.
    files.append(AIDialogImport::contextFile(conversation, kConversationCharacters));
    publish(m_context.contextFiles, std::move(files));
    publish(m_context.pendingAIDialogChoice, QList<AIDialogImport::Conversation>());
    refreshGlossary();
}

bool ContextImport::appendFileForCall(const QUuid &callID, const ImportedContextFile &file)
{
    // A file prepared for one call must not land in another, so it is refused once the current
    // session has a different id. The null check comes first, so that a null id never counts as a
    // match. On false nothing has been published.
    if (callID.isNull() || callID != m_context.currentSessionID)
        return false;
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    files.append(file);
    publish(m_context.contextFiles, std::move(files));
    refreshGlossary();
    return true;
}

void ContextImport::dismissAIDialogChoice()
{
    publish(m_context.pendingAIDialogChoice, QList<AIDialogImport::Conversation>());
}

void ContextImport::clearAllContext()
{
    // Examined before the list is emptied below; afterwards there would be no excerpt left to
    // find.
    const QList<ImportedContextFile> &files = m_context.contextFiles.value();
    // Removing a past-call excerpt makes what was derived from it stale, here as for one removal.
    if (std::any_of(files.cbegin(), files.cend(), [](const ImportedContextFile &file) { return file.sourceSessionID; })
        && m_context.invalidateMeetingHistoryWork)
        m_context.invalidateMeetingHistoryWork();
    publish(m_context.contextFiles, QList<ImportedContextFile>());
    if (m_context.clearContextFolders)
        m_context.clearContextFolders();
    publish(m_context.contextNotes, QString());
    m_context.appliedAccountContextSet.reset();
}

qsizetype ContextImport::totalContextChars() const
{
    // Adds up the files visible to the prompt, the notes and the meeting notes, leaving out a part
    // whose hook is not set. Files of 1,200 and 300 characters with 50 characters of notes and no
    // meeting notes give 1,550.
    qsizetype total = 0;
    if (m_context.promptVisibleFiles)
        for (const ImportedContextFile &file : m_context.promptVisibleFiles())
            total += text::characterCount(file.text);
    total += text::characterCount(m_context.contextNotes.value());
    if (m_context.meetingNotesForPrompt)
        if (const std::optional<QString> notes = m_context.meetingNotesForPrompt())
            total += text::characterCount(*notes);
    return total;
}

int ContextImport::totalContextSources() const
{
    // Notes count as one source only when they hold more than white space: two visible files with
    // notes of blanks give 2, with the notes "agenda" 3. The meeting notes that totalContextChars
    // adds are not counted here.
    qsizetype sources = m_context.promptVisibleFiles ? m_context.promptVisibleFiles().size() : 0;
    if (!text::trimmed(m_context.contextNotes.value()).isEmpty())
        ++sources;
    return int(sources);
}

void ContextImport::refreshGlossary()
{
    // The hook is optional; without it the file changes still go through and no suggestions are
    // refreshed.
    if (m_context.refreshContextGlossarySuggestions)
        m_context.refreshContextGlossarySuggestions();
}

void ContextImport::removeImage(const QUuid &id)
{
    m_context.composer.removePendingImage(id);
}

void ContextImport::setContextNotes(const QString &notes)
{
    publish(m_context.contextNotes, notes);
}

// Shared frame of the three kinds of batch. It registers the items at once, on the caller's side,
// then spawns a task that runs `batch` and turns its result into exactly what happened to each
// registered item, cancels included.
TaskHandle<ContextImport::Outcomes> ContextImport::start(Target target,
    std::function<QCoro::Task<Outcomes>(TaskContext)> batch, QList<AttachmentRequest> items, AttachmentsDone done)
{
    // Registered before the batch runs, so an item cancelled before its turn is skipped.
    QList<TaskContext> itemContexts;
    for (const AttachmentRequest &item : std::as_const(items)) {
        TaskContext context = m_tasks.context().child();
        // An insert under an id already present replaces that entry, so item ids must be unique
        // among the running items.
        m_running.insert(item.item, RunningItem { .context = context, .target = target });
        itemContexts.append(context);
    }
    return m_tasks.spawn([this, batch = std::move(batch), items = std::move(items), itemContexts,
                             done = std::move(done)](TaskContext context) -> QCoro::Task<Outcomes> {
        // Cancelling the batch cancels every item of it.
        const CancellationHandler link = context.onCancel([itemContexts] {
            for (const TaskContext &item : itemContexts)
                item.cancel();
        });
        Outcomes outcomes;
        try {
            // A batch that ends with a CancellationError leaves `outcomes` empty; the loop below
            // then fills in an entry for each item still registered.
            outcomes = co_await batch(context);
        } catch (const CancellationError &) { }
        // An item cancelled after it added something has been taken back by cancelAttachment;
        // one the batch itself cancelled is taken back here.
        for (const AttachmentRequest &item : items) {
            const auto found = m_running.find(item.item);
            if (found == m_running.end())
                continue;
            const bool cancelled = found->context.isCancelled();
            // `added` is still set only if cancelAttachment has not dealt with the item, as it
            // clears the id when it takes something back.
            if (cancelled && found->added)
                takeBack(found->target, *found->added);
            const auto outcome = std::find_if(outcomes.begin(), outcomes.end(),
                [&item](const AttachmentOutcome &candidate) { return candidate.item == item.item; });
            // An item the batch never reported gets a new outcome. A cancelled one has its outcome
            // replaced whole: if an image was added with its id reported and the item was
            // cancelled before the batch ended, the caller sees only `cancelled`, with no id of an
            // image that is gone. Otherwise the runner's outcome stands.
            if (outcome == outcomes.end())
                outcomes.append(AttachmentOutcome { .item = item.item, .cancelled = cancelled });
            else if (cancelled)
                *outcome = AttachmentOutcome { .item = item.item, .cancelled = true };
            // From here on a cancel with this id finds nothing, so a finished attachment is no
            // longer undone by cancelAttachment.
            m_running.erase(found);
        }
        // Called after the entries are gone, so the callback can start a new batch with the same
        // item ids without clashing with this one.
        if (done)
            done(outcomes);
        co_return outcomes;
    });
}

bool ContextImport::itemCancelled(const QUuid &item) const
{
    const auto found = m_running.constFind(item);
    // An item that is not registered counts as cancelled, so a runner never adds anything that
    // could not be taken back.
    return found == m_running.cend() || found->context.isCancelled();
}

TaskContext ContextImport::itemContext(const QUuid &item) const
{
    const auto found = m_running.constFind(item);
    // The runners ask for a context right after itemCancelled has answered false, so they get the
    // registered one; the default context is only for an unknown id.
    return found == m_running.cend() ? TaskContext() : found->context;
}

void ContextImport::addContextFile(const QUuid &item, const ImportedContextFile &file)
{
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    files.append(file);
    publish(m_context.contextFiles, std::move(files));
    // Noted with no wait after the publish, so a cancel that arrives while the batch waits on a
    // later item finds the id and can remove the file.
    noteAdded(item, file.id);
    refreshGlossary();
}

void ContextImport::noteAdded(const QUuid &item, const QUuid &added)
{
    if (const auto found = m_running.find(item); found != m_running.end())
        found->added = added;
}

void ContextImport::takeBack(Target target, const QUuid &added)
{
    switch (target) {
    case Target::contextFile:
        // Goes through the ordinary removal, so history work is invalidated here too when the file
        // is a past-call excerpt. An id the user has already removed is simply not found.
        removeContextFile(added);
        return;
    case Target::image:
        removeImage(added);
        return;
    }
}

QCoro::Task<ContextImport::Outcomes> ContextImport::runImport(TaskContext context, QList<AttachmentRequest> items)
{
    // Returns before the busy mark is raised, so an empty batch does not make it flicker.
    if (items.isEmpty())
        co_return Outcomes();
    // Lives as long as this coroutine, so the flag is lowered on every way out, exceptions
    // included.
    const ContextImportingMark busy(m_context.contextImporting, m_context.contextImportingCount);
    // The account the batch was picked under: after every wait the batch goes on only while it is
    // still the live one, and a batch overtaken by a switch ends without a word.
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    // With no account captured at the start there is nothing to compare, and the batch runs on as
    // current.
    const auto current = [&] { return !account || m_context.accountIsCurrent(*account); };
    Outcomes outcomes;
    QStringList issues;
    bool stopped = false;
    for (const AttachmentRequest &item : std::as_const(items)) {
        AttachmentOutcome outcome { .item = item.item };
        if (!stopped && !current())
            stopped = true;
        // Items left over after a stop are still walked through and reported as cancelled, so the
        // outcomes stay one per item and in the order picked.
        if (stopped || itemCancelled(item.item)) {
            outcome.cancelled = true;
            outcomes.append(outcome);
            continue;
        }
        try {
            if (!item.url.isLocalFile())
                throw ContextImportError::unreadable(u"not a file on this computer"_s);
            const QString path = item.url.toLocalFile();
            // A file holding chat transcripts is attached as its conversation, or offered for a
            // choice when it holds several; the size check and the scan run off the main thread.
            const AIDialogImport::ExportScan scan = co_await AIDialogImport::scanFile(itemContext(item.item), path);
            // Checked after the wait and before anything is published. Cancelling one item skips
            // only that item; `stopped` is set only when the account has changed, and that ends
            // the rest of the batch.
            if (itemCancelled(item.item) || !current()) {
                outcome.cancelled = true;
                stopped = !current();
            } else if (scan.conversations.size() == 1) {
                const ImportedContextFile file
                    = AIDialogImport::contextFile(scan.conversations.first(), kConversationCharacters);
                addContextFile(item.item, file);
                outcome.added = file.id;
            } else if (scan.conversations.size() > 1) {
                // Nothing is attached yet, so the outcome carries no added id and no issue; the
                // file comes in later through chooseAIDialog, or not at all after
                // dismissAIDialogChoice.
                publish(m_context.pendingAIDialogChoice, scan.conversations);
            } else {
                // Reached only when the scan found no conversation, so an ordinary document is
                // read by the general importer. This is a second wait, hence the second check
                // below.
                ImportedContextFile file = co_await ContextImporter::importFile(itemContext(item.item), path);
                if (itemCancelled(item.item) || !current()) {
                    outcome.cancelled = true;
                    stopped = !current();
                } else {
                    addContextFile(item.item, file);
                    outcome.added = file.id;
                }
            }
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        } catch (const Error &error) {
            // A failure that surfaces after an account switch is not shown to the new account; it
            // counts as a cancel and stops the batch.
            if (current()) {
                outcome.issue = error.userMessage();
                issues.append(nameOf(item.url) + u": "_s + outcome.issue);
            } else {
                outcome.cancelled = stopped = true;
            }
        }
        outcomes.append(outcome);
    }
    // A cancelled batch, or one whose account went away, leaves the error line as it was.
    if (!context.isCancelled() && !stopped && current()) {
        // A batch without issues clears an earlier message, unlike the image batch. Cancelled
        // items add no issue, so they do not prevent the clearing.
        if (issues.isEmpty())
            publish(m_context.lastError, std::nullopt);
        else
            publish(m_context.lastError, summary(u"Import issues — "_s, issues));
    }
    co_return outcomes;
}

QCoro::Task<ContextImport::Outcomes> ContextImport::runImages(TaskContext context, QList<AttachmentRequest> items)
{
    Outcomes outcomes;
    QStringList issues;
    for (const AttachmentRequest &item : std::as_const(items)) {
        AttachmentOutcome outcome { .item = item.item };
        if (itemCancelled(item.item)) {
            outcome.cancelled = true;
            outcomes.append(outcome);
            continue;
        }
        // Starts out with neither bytes nor the size mark, which is the unreadable case. A URL
        // that is not a local file skips the read and so ends in that branch.
        ImageRead read;
        try {
            if (item.url.isLocalFile())
                read = co_await readImage(itemContext(item.item), item.url.toLocalFile());
        } catch (const CancellationError &) {
            outcome.cancelled = true;
            outcomes.append(outcome);
            continue;
        }
        // Tested ahead of the read's result, so an item cancelled during the read reports no issue
        // even if the file was too large or unreadable.
        if (itemCancelled(item.item)) {
            outcome.cancelled = true;
        } else if (read.tooLarge) {
            outcome.issue = u"image too large (max 20 MB)"_s;
        } else if (!read.bytes) {
            outcome.issue = u"unreadable"_s;
        } else {
            // The id is made here because three places must agree on it: the composer's pending
            // image, the note in m_running that a late cancel uses, and the outcome given to the
            // caller.
            const Attachment image { .id = QUuid::createUuid(), .name = nameOf(item.url), .imageData = *read.bytes };
            m_context.composer.appendPendingImage(image);
            noteAdded(item.item, image.id);
            outcome.added = image.id;
        }
        if (!outcome.issue.isEmpty())
            issues.append(nameOf(item.url) + u": "_s + outcome.issue);
        outcomes.append(outcome);
    }
    // A batch that all went in leaves an earlier message in place.
    if (!issues.isEmpty() && !context.isCancelled())
        publish(m_context.lastError, summary(u"Image issues — "_s, issues));
    co_return outcomes;
}

QCoro::Task<ContextImport::Outcomes> ContextImport::runMedia(
    TaskContext context, QList<AttachmentRequest> items, std::optional<MediaAttachmentRequestLease> lease)
{
    Outcomes outcomes;
    if (items.isEmpty())
        co_return outcomes;
    // A lease overtaken by an account switch before the batch starts ends it without a word.
    if (lease && !m_context.accountIsCurrent(lease->account)) {
        for (const AttachmentRequest &item : std::as_const(items))
            outcomes.append(AttachmentOutcome { .item = item.item, .cancelled = true });
        co_return outcomes;
    }
    // Without an account to transcribe for nothing can start; every item says so at once rather
    // than waiting for a result that never comes.
    if (!lease) {
        const QString issue = u"no account to transcribe for"_s;
        QStringList issues;
        for (const AttachmentRequest &item : std::as_const(items)) {
            outcomes.append(AttachmentOutcome { .item = item.item, .issue = issue });
            issues.append(nameOf(item.url) + u": "_s + issue);
        }
        publish(m_context.lastError, summary(u"Media issues — "_s, issues));
        co_return outcomes;
    }
    // Raised only after the early returns above, none of which would lower it again.
    publish(m_context.attaching, true);
    // One service serves the whole batch, built from the lease and not from the present settings,
    // so a change of settings midway does not affect later items.
    const std::shared_ptr<TranscriptionService> service = m_context.makeTranscriber(lease->settings, lease->account);
    // Unlike in runImport this also covers a cancel of the whole batch, so either cause sets
    // `stopped` and skips the remaining items.
    const auto current = [&] { return !context.isCancelled() && m_context.accountIsCurrent(lease->account); };
    QStringList issues;
    bool stopped = false;
    for (const AttachmentRequest &item : std::as_const(items)) {
        AttachmentOutcome outcome { .item = item.item };
        if (stopped || !current()) {
            stopped = true;
            outcome.cancelled = true;
            outcomes.append(outcome);
            continue;
        }
        if (itemCancelled(item.item)) {
            outcome.cancelled = true;
            outcomes.append(outcome);
            continue;
        }
        try {
            // The local variable hides the member function of the same name from its own
            // declaration on, so the call needs `this->`.
            const TaskContext itemContext = this->itemContext(item.item);
            // Thrown inside the loop, so the handler below gives this issue to each item that is
            // still current.
            if (!service)
                throw Error(u"no transcription service is available"_s);
            const QByteArray wav = co_await m_context.extractWAV(itemContext, item.url);
            itemContext.checkCancellation();
            // Checked between extraction and transcription, so audio is not sent for transcription
            // for an item that was cancelled or an account that is no longer live. `stopped` is
            // not set here; the check at the top of the loop does that for the next item.
            if (itemCancelled(item.item) || !current())
                throw CancellationError();
            // Trimmed before the test for emptiness, so a transcript of only blanks or line breaks
            // is reported as no speech and does not become an empty file.
            const QString transcript = text::trimmed(co_await service->transcribe(itemContext, wav));
            if (itemCancelled(item.item) || !current()) {
                outcome.cancelled = true;
                stopped = !current();
            } else if (transcript.isEmpty()) {
                outcome.issue = u"no speech found"_s;
            } else {
                ImportedContextFile file { .id = QUuid::createUuid(),
                    .name = nameOf(item.url),
                    .text = transcript,
                    .origin = ImportedContextOrigin::local };
                addContextFile(item.item, file);
                outcome.added = file.id;
            }
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        } catch (const Error &error) {
            // Decides whether the error is still worth showing: with the batch cancelled or the
            // account changed, the item is reported as cancelled and its message is dropped.
            if (current())
                outcome.issue = error.userMessage();
            else
                outcome.cancelled = stopped = true;
        }
        if (!outcome.issue.isEmpty())
            issues.append(nameOf(item.url) + u": "_s + outcome.issue);
        outcomes.append(outcome);
    }
    // The service goes on a task of its own, so the batch does not wait for it.
    if (service)
        m_tasks.spawn(
            [service](TaskContext shutdown) -> QCoro::Task<void> { co_await service->shutdown(shutdown.unlinked()); });
    // Lowered without waiting for the shutdown spawned above, so the view is free again while the
    // service may still be closing.
    publish(m_context.attaching, false);
    // With no issues the empty optional clears an earlier message; otherwise the new summary
    // replaces it. A stopped or cancelled batch leaves the line untouched.
    if (!stopped && current())
        publish(m_context.lastError,
            issues.isEmpty() ? std::optional<QString>() : std::optional(summary(u"Media issues — "_s, issues)));
    co_return outcomes;
}

} // namespace velmora::appstate
