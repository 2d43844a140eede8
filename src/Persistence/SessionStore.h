#pragma once

#include "Models/Persistence/SavedSession.h"
#include "Persistence/SessionListingIndex.h"
#include "Platform/Async/Errors.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// A failure of the session store: of the folder or file system (domain "file", the
// QFileDevice::FileError code) or of the store itself (domain "SessionStore").
class SessionStoreError final : public Error
{
public:
    SessionStoreError(QString domain, int code, QString description);
    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    // The description, as the store's callers show it after their own lead-in.
    QString userMessage() const override;

private:
    QString m_domain;
    int m_code;
};

// Saved calls as files: one JSON document per call, named by the call's id in upper-case UUID
// text with ".json", directly in `root`. The folder is owner-only (0700) and every file 0600.
// Every operation does its file work synchronously on the calling thread; the only state is a
// memory of the files already decoded, keyed by each file's identity on disk, so a listing reads
// only what changed since the last one. A file's name comes only from an id, never from a file's
// content, so nothing read can point outside the folder.
class SessionStore final
{
public:
    // Deletes one file given its path; throws an Error when it cannot.
    using RemoveItem = std::function<void(const QString &path)>;

    enum class DeletionInspection {
        missing, // no file for the id
        owned, // it decodes and belongs to the given owner
        notOwned, // it decodes and has no owner or another one
    };

    // The folder is created by the first save, not here. Without `removeItemAtURL` files are
    // deleted through the file system.
    explicit SessionStore(QString root, RemoveItem removeItemAtURL = {});

    // The filed calls that make up the history: "$XDG_DATA_HOME/Brindove/Sessions". Made on first
    // use.
    static const SessionStore &shared();
    // Owner-less copies of calls not yet filed under an account: "$XDG_DATA_HOME/Brindove/Recovery".
    static const SessionStore &recovery();
    // "$XDG_DATA_HOME/Brindove" ($HOME/.local/share when the variable is unset or not absolute).
    static QString dataDirectory();

    const QString &root() const { return m_root; }
    const RemoveItem &removeItemAtURL() const { return m_removeItemAtURL; }
    // The path of the call's file.
    QString fileOf(const QUuid &id) const;

    // Creates the folder when missing and replaces the call's file atomically and durably: a
    // reader, or a crash, meets the old document or the new one, never part of one. Throws
    // SessionStoreError (domain "file", an errno code) and keeps the previous file on failure.
    void save(const SavedSession &session) const;
    // The document save() writes, and the write of already encoded bytes, for callers that encode
    // on one thread and write on another.
    void writeEncoded(const QUuid &id, const QByteArray &bytes) const;
    // The call when its file reads, decodes and belongs to `ownerID` (exact); nothing otherwise,
    // without a trace.
    std::optional<SavedSession> load(const QUuid &id, const QString &ownerID) const;
    // Every readable call in the folder, newest start first (a stable sort over the listing's
    // order). Files that cannot be read or decoded are skipped with one log line per version of
    // the file and never touched; a folder that cannot be listed gives nothing. Not filtered by
    // owner. Files unchanged since the last listing are not read again.
    QList<SavedSession> list() const;
    // The same listing, with how many saved-call files it could not read or decode.
    struct Contents
    {
        QList<SavedSession> sessions;
        int unreadable = 0;
    };
    Contents contents() const;
    // The same listing as summaries: each call without its transcript lines, which most of a file
    // is. Files are read and skipped as by list(); a file whose lines are damaged is listed, and
    // its damage is met by open(). Remembered apart from list()'s memory.
    QList<SavedSessionSummary> listSummaries() const;
    // The whole call of a summary, read from its file now: the file's current version when it
    // still holds the listed call under the listed owner. Throws SessionStoreError (domain "file"
    // when it cannot be read, as when it is gone; domain "SessionStore", code 2, when it holds
    // another call or owner) or DecodingError.
    SavedSession open(const SavedSessionSummary &listed) const;
    // Temporaries left in the folder by writes that were stopped, for the launch to settle while
    // it holds the data folder. One that decodes to the call its name is for is a whole document
    // that missed its rename: it replaces the call's file when it is newer than that file (or
    // there is none). The others go. Only temporaries last written before `writtenBefore` are
    // touched: a later one is a write of this run, still under way. Returns how many were put in
    // place.
    int recoverTemporaries(const QDateTime &writtenBefore) const;
    // How many files the listings of this store have read and decoded so far.
    quint64 filesDecoded() const;

    // The listing through an index kept beside the folder, which never holds a call's lines. The
    // index's file: "<root>.index", next to the folder, so it is never taken for a call.
    QString listingIndexPath() const;
    // The files a listing considers, with their identity, in the folder's order: regular files
    // named "*.json", hidden ones included. Nothing when the folder cannot be listed.
    QList<SessionListingIndex::FolderFile> callFiles() const;
    // One file read and decoded into its index row (SessionListingIndex::listed()), at the
    // identity it was read with; a file that does not read or decode gives a row without a
    // summary, logged as list() logs it. Counted in filesDecoded(); safe on any thread.
    SessionListingIndex::Row decodeListed(const SessionListingIndex::FolderFile &file) const;
    // The whole listing through `index`, on the calling thread: matching rows as they are, every
    // other file decoded, newest start first as by listSummaries(). Leaves `index` as the folder
    // is. A caller that publishes rows as they come runs reconcile(), decodeListed() and put()
    // itself.
    QList<SavedSessionSummary> listIndexed(SessionListingIndex &index) const;

    // What a deletion of the id would meet. A file that exists but cannot be read or decoded is
    // a failure (SessionStoreError or DecodingError), never `missing`.
    DeletionInspection inspectForDeletion(const QUuid &id, const QString &ownerID) const;
    // Deletes the owner's file and proves it gone: true then; false when there was nothing of the
    // owner's (missing or not owned: nothing deleted). Throws on an inspection failure, a failed
    // deletion, or a file still there afterwards (domain "SessionStore", code 1).
    bool deleteVerified(const QUuid &id, const QString &ownerID) const;

private:
    struct Listing;

    QString m_root;
    RemoveItem m_removeItemAtURL;
    // Shared by copies of the store; guarded inside.
    std::shared_ptr<Listing> m_listing;
};

} // namespace velmora
