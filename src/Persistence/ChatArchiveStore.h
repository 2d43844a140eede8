#pragma once

#include "Models/Persistence/ChatArchiveEntry.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

// The archive of imported AI conversations: one file per conversation and `index.json`, a list of
// summaries of every owner, so that listing and most searches never open a conversation. Private
// on disk (folder 0700, files 0600), written atomically. A conversation is one owner's: its file
// is named by a hash of its owner and id (an export's ids are outside text and never name a
// file), so two owners, or two ids that differ only in punctuation, never share a file.
// Synchronous; callers use it from one thread.
class ChatArchiveStore final
{
public:
    explicit ChatArchiveStore(QString root);

    // "$XDG_DATA_HOME/Brindove/ChatArchive".
    static const ChatArchiveStore &shared();

    const QString &root() const { return m_root; }
    QString fileOf(const QString &id, const QString &ownerID) const;
    QString indexFile() const;

    // Stores each entry, replacing the owner's conversation of the same id (its row moves to the
    // end of the index); the ids in input order. Throws PrivateFiles::WriteError; entries written
    // before a failure stay, and the index is then rebuilt by a later read.
    QStringList add(const QList<ChatArchiveEntry> &entries) const;
    // The owner's rows, latest `updated` first (rows without one last), index order otherwise.
    QList<ChatArchiveSummary> list(const QString &ownerID) const;
    // At most `limit` of the owner's rows matching the trimmed, lower-cased query in their title or
    // preview, then (for a query of three or more characters) in their conversation text;
    // canonically equivalent text matches.
    QList<ChatArchiveSummary> search(const QString &query, const QString &ownerID, int limit) const;
    QSet<QString> existingIDs(const QString &ownerID, const QString &source) const;
    std::optional<ChatArchiveEntry> load(const QString &id, const QString &ownerID) const;
    // Removes the owner's conversations of these ids (file and row); how many rows went. Never
    // throws; another owner's conversation of the same id stays.
    int remove(const QStringList &ids, const QString &ownerID) const;

private:
    struct TextCache;

    // The index as stored, or rebuilt from the conversation files when it cannot be read.
    QList<ChatArchiveSummary> loadIndex() const;
    void saveIndex(const QList<ChatArchiveSummary> &rows) const;
    QList<ChatArchiveSummary> rebuiltIndex() const;
    bool conversationContains(const QString &id, const QString &ownerID, const QString &needle) const;
    // The conversation's turn texts lower-cased and composed, read again only when the file changed;
    // an empty list when the file plainly cannot hold `needle`.
    std::optional<QStringList> foldedTurns(const QString &id, const QString &ownerID, const QString &needle) const;

    QString m_root;
    std::shared_ptr<TextCache> m_textCache;
};

} // namespace velmora
