/*
 * Attaches folders as context, reads their files through ContextFolderScanner and keeps the list
 * in the settings, from which a restore brings it back. Attach, rescan and restore run as
 * coroutines in m_tasks, each with a cancellable context in m_attaching or m_scans, and share
 * scanFolder, which discards what was read under another account. During a restore
 * m_pendingRestore holds the saved entries and m_withdrawnDuringRestore the paths removed
 * meanwhile; detaching, clearing, persisting and the folder limit take both into account. A change
 * to the list is published first and persisted after, since persistContextFolders() reads the
 * published list.
 */
#include "ContextFolders.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/Collation.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString kFoldersKey = u"context.folders"_s;
const QString kBusy = u"Another context source is still indexing. Wait or cancel it first."_s;

// The picked folder's last path component, a trailing slash aside.
QString folderNameOf(const QUrl &url)
{
    const QString name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

// Folders by name as a file manager orders them (case ignored, digit runs by value), then by path.
void sortFolders(QList<ContextFolder> &folders)
{
    // The path decides between folders of equal name, such as /a/docs and /b/docs, so their order
    // does not depend on which was attached first.
    std::stable_sort(folders.begin(), folders.end(), [](const ContextFolder &a, const ContextFolder &b) {
        if (const int order = text::localizedStandardCompare(a.name, b.name); order != 0)
            return order < 0;
        return a.path < b.path;
    });
}

// savedFolders() reads the same three keys and skips an entry whose value types differ, so a
// change here has to be made there too.
QVariantMap savedForm(const QString &name, const QString &path, const QByteArray &bookmark)
{
    return QVariantMap { { u"name"_s, name }, { u"path"_s, path }, { u"bookmark"_s, bookmark } };
}

} // namespace

ContextFolders::ContextFolders(ContextFoldersContext context)
    : m_context(std::move(context))
{ }

ContextFolders::~ContextFolders() = default;

TaskHandle<QList<AttachmentOutcome>> ContextFolders::attachContextFolder(AttachmentRequest item, AttachmentsDone done)
{
    // Registered before the task runs, so an attach cancelled before its turn is skipped.
    const TaskContext itemContext = m_tasks.context().child();
    m_attaching.insert(item.item, itemContext);
    return m_tasks.spawn([this, item = std::move(item), itemContext, done = std::move(done)](
                             TaskContext context) -> QCoro::Task<QList<AttachmentOutcome>> {
        // itemContext is a child of the scope's context, not of this task's, so a cancel of the
        // task has to be passed on for runAttach to see it.
        const CancellationHandler link = context.onCancel([itemContext] { itemContext.cancel(); });
        // Starts out as cancelled and is replaced only when runAttach returns, so an attach that
        // was skipped or unwound by a cancel still reports one outcome for its item.
        QList<AttachmentOutcome> outcomes { AttachmentOutcome { .item = item.item, .cancelled = true } };
        if (!itemContext.isCancelled()) {
            try {
                outcomes = co_await runAttach(itemContext, item);
            } catch (const CancellationError &) { }
        }
        // Taken out before `done` is called, so a callback that cancels this item finds nothing
        // left to cancel.
        m_attaching.remove(item.item);
        if (done)
            done(outcomes);
        co_return outcomes;
    });
}

TaskHandle<void> ContextFolders::spawnScan(std::function<QCoro::Task<void>(TaskContext)> work)
{
    const TaskContext scanContext = m_tasks.context().child();
    const quint64 key = ++m_nextScan;
    // Entered before the task is spawned, so cancelScans() also reaches a scan that is still
    // waiting for its turn.
    m_scans.insert(key, scanContext);
    return m_tasks.spawn([this, key, scanContext, work = std::move(work)](TaskContext context) -> QCoro::Task<void> {
        const CancellationHandler link = context.onCancel([scanContext] { scanContext.cancel(); });
        try {
            // A scan cancelled before its turn ends normally without calling `work`; one cancelled
            // while it works may end by the exception below.
            if (!scanContext.isCancelled())
                co_await work(scanContext);
        } catch (const CancellationError &) {
            // An attach turns a cancel into an outcome; a scan has none to give, so the cancel is
            // passed on once its entry is gone.
            m_scans.remove(key);
            throw;
        }
        m_scans.remove(key);
    });
}

TaskHandle<void> ContextFolders::rescanContextFolder(const QUuid &id)
{
    return spawnScan([this, id](TaskContext context) -> QCoro::Task<void> { co_await runRescan(context, id); });
}

TaskHandle<void> ContextFolders::restoreContextFolders()
{
    // A restore still under way is shared with the second caller. Two at once would use the same
    // m_pendingRestore and m_withdrawnDuringRestore, and the first to finish would reset them
    // under the other.
    if (m_restore && !m_restore->isFinished())
        return *m_restore;
    m_restore = spawnScan([this](TaskContext context) -> QCoro::Task<void> { co_await runRestore(context); });
    return *m_restore;
}

void ContextFolders::cancelAttachment(const QUuid &item)
{
    // An attach that has ended is no longer listed, so a late cancel does nothing.
    if (const auto found = m_attaching.constFind(item); found != m_attaching.cend())
        found->cancel();
}

void ContextFolders::cancelScans()
{
    // Running attachments are stopped here as well, not only rescans and the restore.
    for (const TaskContext &attach : std::as_const(m_attaching))
        attach.cancel();
    for (const TaskContext &scan : std::as_const(m_scans))
        scan.cancel();
}

void ContextFolders::publishReading()
{
    // Scans can overlap, and the one begun last is shown. With "docs" and then "src" being read
    // the name is "src"; when that one ends it falls back to "docs", and after both there is none.
    publish(m_scanning, m_reading.isEmpty() ? std::nullopt : std::optional<QString>(m_reading.constLast().second));
}

void ContextFolders::detachContextFolder(const QUuid &id)
{
    QList<ContextFolder> folders = m_context.contextFolders.value();
    // The path has to be noted while the folder is still in the list. Without it the running
    // restore would find the path absent and add the saved entry again.
    for (const ContextFolder &folder : std::as_const(folders))
        if (folder.id == id && m_pendingRestore)
            m_withdrawnDuringRestore.insert(folder.path);
    folders.removeIf([&id](const ContextFolder &folder) { return folder.id == id; });
    publish(m_context.contextFolders, std::move(folders));
    persistContextFolders();
}

void ContextFolders::clearContextFolders()
{
    // Paths already in the list and those still to be restored are both noted. Otherwise
    // persistContextFolders() below would write the pending entries straight back, and the restore
    // would add them after the clear.
    if (m_pendingRestore) {
        for (const ContextFolder &folder : m_context.contextFolders.value())
            m_withdrawnDuringRestore.insert(folder.path);
        for (const SavedFolder &saved : std::as_const(*m_pendingRestore))
            m_withdrawnDuringRestore.insert(saved.path);
    }
    publish(m_context.contextFolders, QList<ContextFolder>());
    persistContextFolders();
}

void ContextFolders::persistContextFolders()
{
    QVariantList saved;
    // The attached folders are written first, so a path that is also pending is stored once, with
    // its newer entry. With /a attached, /a, /b and /c pending and /c withdrawn, the saved list
    // becomes /a, /b.
    QSet<QString> written;
    for (const ContextFolder &folder : m_context.contextFolders.value()) {
        saved.append(savedForm(folder.name, folder.path, folder.bookmark));
        written.insert(folder.path);
    }
    // A folder the restore has not brought back yet is still the user's: dropping it from the
    // saved list here would lose it for good if the app ended before the restore did.
    if (m_pendingRestore)
        for (const SavedFolder &pending : std::as_const(*m_pendingRestore))
            if (!written.contains(pending.path) && !m_withdrawnDuringRestore.contains(pending.path)) {
                saved.append(savedForm(pending.name, pending.path, pending.bookmark));
                written.insert(pending.path);
            }
    m_context.defaults.setObject(kFoldersKey, saved);
}

QSet<QString> ContextFolders::claimedPaths() const
{
    // This is the count held against maximumFolders, so pending folders keep their places while
    // the restore runs. A path both attached and pending counts once: with /a and /b attached, /b,
    // /c and /d pending and /d withdrawn, three are claimed.
    QSet<QString> paths;
    for (const ContextFolder &folder : m_context.contextFolders.value())
        paths.insert(folder.path);
    if (m_pendingRestore)
        for (const SavedFolder &pending : std::as_const(*m_pendingRestore))
            if (!m_withdrawnDuringRestore.contains(pending.path))
                paths.insert(pending.path);
    return paths;
}

void ContextFolders::reportFolderSkips(const ContextFolder &folder)
{
    // With nothing skipped lastError is left alone. The callers clear lastError just before this
    // call; the other way round they would wipe the notice.
    if (folder.skipped.isEmpty())
        return;
    publish(m_context.lastError,
        u"\"%1\": attached %2 file(s); %3 left out (folder budget)."_s.arg(
            folder.name, QString::number(folder.files.size()), QString::number(folder.skipped.size())));
}

std::optional<QList<ContextFolders::SavedFolder>> ContextFolders::savedFolders() const
{
    const QVariant value = m_context.defaults.object(kFoldersKey);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList entries = value.toList();
    if (entries.isEmpty())
        return std::nullopt;
    QList<SavedFolder> folders;
    // The limit is applied before the type checks, so a malformed entry still takes up one of the
    // places.
    for (const QVariant &entry : entries.mid(0, maximumFolders)) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        const QVariant name = map.value(u"name"_s);
        const QVariant path = map.value(u"path"_s);
        const QVariant bookmark = map.value(u"bookmark"_s);
        // Only this entry is passed over; the ones after it are still read.
        if (name.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString
            || bookmark.typeId() != QMetaType::QByteArray)
            continue;
        folders.append(SavedFolder { name.toString(), path.toString(), bookmark.toByteArray() });
    }
    return folders;
}

QCoro::Task<std::optional<ContextFolderScanner::Result>> ContextFolders::scanFolder(
    TaskContext context, AccountOperationContext account, QByteArray bookmark, QString path)
{
    // A cancel or a change of account gives no result, while a failed scan under the same account
    // throws. The callers rely on the difference: the first ends quietly or is tried again, the
    // second becomes a notice or an unavailable folder.
    std::optional<ContextFolderScanner::Result> result;
    std::exception_ptr failure;
    // The number, not the name, identifies this reading, since two folders with the same last
    // component can be read at once.
    const quint64 reading = ++m_nextScan;
    m_reading.append({ reading, QFileInfo(path).fileName() });
    publishReading();
    // Runs on each way out, the early returns and the rethrow included, so the name does not stay
    // on show after the scan.
    const auto done = qScopeGuard([this, reading] {
        m_reading.removeIf([reading](const auto &entry) { return entry.first == reading; });
        publishReading();
    });
    try {
        result = co_await ContextFolderScanner::scan(context, bookmark);
    } catch (const CancellationError &) {
        co_return std::nullopt;
    } catch (const Error &) {
        // Held back rather than rethrown here: a handler cannot contain co_await, and the account
        // check below has to come first, so that a failure under a former account is not reported
        // to the present one.
        failure = std::current_exception();
    }
    if (m_context.afterScan) {
        try {
            co_await m_context.afterScan(context, path);
        } catch (const CancellationError &) {
            co_return std::nullopt;
        }
    }
    // What was read, or failed, under another account (or after a cancel) is not this one's.
    if (context.isCancelled() || !m_context.accountIsCurrent(account))
        co_return std::nullopt;
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<QList<AttachmentOutcome>> ContextFolders::runAttach(TaskContext context, AttachmentRequest item)
{
    AttachmentOutcome outcome { .item = item.item };
    const QString name = folderNameOf(item.url);
    // No co_await lies between this check and beginImporting(), so no other coroutine on the same
    // thread can get in between them.
    if (m_context.contextImporting()) {
        outcome.issue = kBusy;
        publish(m_context.lastError, kBusy);
        co_return QList<AttachmentOutcome> { outcome };
    }
    // Links resolved, so a folder picked through a link is the one already attached.
    const QString path = item.url.isLocalFile() ? QFileInfo(item.url.toLocalFile()).canonicalFilePath() : QString();
    const QSet<QString> claimed = claimedPaths();
    // A path already claimed is let through even at the limit, because it replaces its entry
    // rather than adding one. An empty path, from a URL that is not local or a folder that does
    // not exist, counts as a new folder.
    if (!(!path.isEmpty() && claimed.contains(path)) && claimed.size() >= maximumFolders) {
        outcome.issue = u"You can attach up to %1 folders. Remove one before adding another."_s.arg(maximumFolders);
        publish(m_context.lastError, outcome.issue);
        co_return QList<AttachmentOutcome> { outcome };
    }
    // Paired with endImporting() at the end. A cancelled scan comes back as an empty result and an
    // Error is caught below, so both still get there.
    m_context.beginImporting();
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    try {
        // An empty path has nothing to bookmark and takes the same way out as a path for which
        // create() gives none.
        const std::optional<QByteArray> bookmark = path.isEmpty() ? std::nullopt : FolderBookmark::create(path);
        if (!bookmark)
            throw ContextFolderScanError(u"no such folder"_s);
        std::optional<ContextFolderScanner::Result> scanned;
        if (account)
            scanned = co_await scanFolder(context, *account, *bookmark, path);
        // Also the case when no account could be captured: nothing was scanned, and the outcome is
        // a cancel without a notice.
        if (!scanned) {
            outcome.cancelled = true;
        } else {
            ContextFolder folder { .path = path,
                .files = std::move(scanned->files),
                .id = QUuid::createUuid(),
                .name = name,
                .bookmark = *bookmark,
                .skipped = std::move(scanned->skipped),
                .scannedAt = m_context.clock.now() };
            // Read only now, after the scan, so that folders detached or restored while it ran are
            // taken into account.
            QList<ContextFolder> folders = m_context.contextFolders.value();
            // Attaching the same path again replaces the old entry and gives the folder a new id,
            // whereas a rescan keeps the id.
            folders.removeIf([&path](const ContextFolder &existing) { return existing.path == path; });
            folders.append(folder);
            sortFolders(folders);
            publish(m_context.contextFolders, std::move(folders));
            persistContextFolders();
            if (m_context.refreshGlossarySuggestions)
                m_context.refreshGlossarySuggestions();
            outcome.added = folder.id;
            publish(m_context.lastError, std::nullopt);
            reportFolderSkips(folder);
        }
    } catch (const Error &) {
        // The scanner's own wording is never shown.
        outcome.issue = u"Could not attach \""_s + name + u"\". Check that the folder is readable and try again."_s;
        publish(m_context.lastError, outcome.issue);
    }
    m_context.endImporting();
    co_return QList<AttachmentOutcome> { outcome };
}

QCoro::Task<void> ContextFolders::runRescan(TaskContext context, QUuid id)
{
    if (m_context.contextImporting()) {
        publish(m_context.lastError, kBusy);
        co_return;
    }
    const QList<ContextFolder> attached = m_context.contextFolders.value();
    const auto found = std::find_if(
        attached.cbegin(), attached.cend(), [&id](const ContextFolder &folder) { return folder.id == id; });
    // An unknown id ends here, before beginImporting(), so there is nothing to undo.
    if (found == attached.cend())
        co_return;
    const ContextFolder folder = *found;
    m_context.beginImporting();
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    try {
        std::optional<ContextFolderScanner::Result> scanned;
        if (account)
            scanned = co_await scanFolder(context, *account, folder.bookmark, folder.path);
        // Looked up again: the list may have changed while the scan ran.
        QList<ContextFolder> folders = m_context.contextFolders.value();
        const auto current = std::find_if(
            folders.begin(), folders.end(), [&id](const ContextFolder &candidate) { return candidate.id == id; });
        // Without an account, after a cancel or a change of account, or when the folder was
        // detached during the scan, the list and lastError stay as they are.
        if (scanned && current != folders.end()) {
            // Only the scan's results change. Name and path stay the same, so the list needs no
            // new sorting.
            current->files = std::move(scanned->files);
            current->skipped = std::move(scanned->skipped);
            current->scannedAt = m_context.clock.now();
            current->unavailable = false;
            // Copied because `folders` is moved away next, and `current` points into it.
            const ContextFolder updated = *current;
            publish(m_context.contextFolders, std::move(folders));
            persistContextFolders();
            if (m_context.refreshGlossarySuggestions)
                m_context.refreshGlossarySuggestions();
            publish(m_context.lastError, std::nullopt);
            reportFolderSkips(updated);
        }
    } catch (const Error &) {
        // The scan threw before the list was touched, so the folder keeps the files of its last
        // good scan.
        publish(
            m_context.lastError, u"Could not refresh \""_s + folder.name + u"\". Re-attach it if access changed."_s);
    }
    m_context.endImporting();
}

QCoro::Task<void> ContextFolders::runRestore(TaskContext context)
{
    const std::optional<QList<SavedFolder>> saved = savedFolders();
    if (!saved)
        co_return;
    // Set before the first co_await, so that whatever the user attaches, detaches or clears while
    // the scans run already sees the pending entries.
    m_pendingRestore = *saved;
    m_withdrawnDuringRestore.clear();

    QList<ContextFolder> restored;
    // A scan whose account changed meanwhile is read again for the account now signed in; a few
    // times at most, after which the saved folders wait, still saved, for the next launch.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        // Captured anew on each pass, so a retry reads for the account that is current by then.
        const std::optional<AccountOperationContext> account = m_context.captureAccount();
        // A dropped pass leaves nothing behind. If the account changes during the second of three
        // folders, the first one's result is discarded too and all three are read again.
        restored.clear();
        // Without an account the pass counts as dropped before it reads anything, which also keeps
        // `*account` below from being used while empty.
        bool dropped = !account;
        for (const SavedFolder &entry : *saved) {
            if (dropped)
                break;
            // Detached or cleared meanwhile: not read, as it is not coming back.
            if (m_withdrawnDuringRestore.contains(entry.path))
                continue;
            ContextFolder folder {
                .path = entry.path, .id = QUuid::createUuid(), .name = entry.name, .bookmark = entry.bookmark
            };
            try {
                std::optional<ContextFolderScanner::Result> scanned
                    = co_await scanFolder(context, *account, entry.bookmark, entry.path);
                // Either a cancel or a change of account; the check after the loop tells them
                // apart, ending the restore for the first and trying again for the second.
                if (!scanned) {
                    dropped = true;
                    break;
                }
                folder.files = std::move(scanned->files);
                folder.skipped = std::move(scanned->skipped);
            } catch (const Error &) {
                // Kept, with no files, so that neither the list nor the saved folders lose it.
                folder.unavailable = true;
            }
            folder.scannedAt = m_context.clock.now();
            restored.append(std::move(folder));
        }
        if (context.isCancelled())
            co_return;
        if (!dropped)
            break;
        // m_pendingRestore stays set on this way out, so a later persistContextFolders() goes on
        // writing the unread entries and claimedPaths() goes on counting them.
        if (attempt == attempts)
            co_return;
    }

    // What the user attached meanwhile wins over the saved entry of the same path; what they
    // detached or cleared meanwhile stays away.
    QList<ContextFolder> merged = m_context.contextFolders.value();
    // Grows with each folder added below, so a path saved twice is merged once.
    QSet<QString> present;
    for (const ContextFolder &folder : std::as_const(merged))
        present.insert(folder.path);
    // Gathered by name, so that several unreadable folders give one notice instead of overwriting
    // each other in lastError.
    QStringList lost;
    for (const ContextFolder &folder : std::as_const(restored)) {
        if (present.contains(folder.path) || m_withdrawnDuringRestore.contains(folder.path))
            continue;
        present.insert(folder.path);
        merged.append(folder);
        if (folder.unavailable)
            lost.append(folder.name);
    }
    sortFolders(merged);
    // Both are reset before persistContextFolders() runs. Were the pending entries still set once
    // the withdrawn paths are forgotten, a folder detached during the restore would be written
    // back to the settings.
    m_pendingRestore.reset();
    m_withdrawnDuringRestore.clear();
    publish(m_context.contextFolders, std::move(merged));
    persistContextFolders();
    // When each folder could be read, lastError keeps whatever notice it already shows.
    if (!lost.isEmpty())
        publish(
            m_context.lastError, u"Lost access to "_s + lost.join(u", "_s) + u" — re-attach to grant access again."_s);
}

} // namespace velmora::appstate
