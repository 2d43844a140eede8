#pragma once

#include "Models/Persistence/SavedSession.h"
#include "Persistence/PrivateFiles.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora {

// A saved-calls folder's listing kept beside it, so that a launch lists a long history without
// reading every call: one row per file with the file's identity on disk and what the list shows
// of the call. A cache and never the truth: the folder decides which calls exist, a row counts
// only while its file's identity is unchanged, and a missing or damaged index is an empty one.
class SessionListingIndex final
{
public:
    // One file of the folder as a listing meets it: "<id>.json", directly in the folder.
    using FolderFile = PrivateFiles::FolderEntry;

    struct Row
    {
        PrivateFiles::FileStamp stamp;
        // As listed(): none when the file did not read or decode at this identity, so a damaged
        // file is not read again until it changes.
        std::optional<SavedSessionSummary> summary;

        bool operator==(const Row &) const = default;
    };

    // What a listing does with the index: the calls whose rows still match their files, and the
    // files to decode (new, or changed since their row was written). Rows of files no longer in
    // the folder are gone from the index.
    struct Reconciliation
    {
        QList<SavedSessionSummary> unchanged;
        QList<FolderFile> toDecode;
    };

    // An empty index of `folder` (made absolute and clean).
    explicit SessionListingIndex(const QString &folder = {});
    // A copy has rows of its own, so that one thread can encode it while another puts rows into
    // the original: shared rows would be edited in place once the copy let go of them, and Qt
    // reads the count of their owners without ordering before it edits. Moves hand over as usual.
    SessionListingIndex(const SessionListingIndex &other);
    SessionListingIndex &operator=(const SessionListingIndex &other);
    SessionListingIndex(SessionListingIndex &&) noexcept = default;
    SessionListingIndex &operator=(SessionListingIndex &&) noexcept = default;
    ~SessionListingIndex() = default;

    const QString &folder() const { return m_folder; }
    const QHash<QString, Row> &rows() const { return m_rows; }
    bool isEmpty() const { return m_rows.isEmpty(); }

    Reconciliation reconcile(const QList<FolderFile> &files);
    // Records what a file decoded to (or that it did not) at the identity it was read with; the
    // summary is kept as listed() keeps it.
    void put(const QString &name, Row row);

    // The document written to disk: one line, keys sorted, identity numbers as decimal text
    // (inodes and nanosecond times outgrow JSON's exact integers).
    QByteArray encoded() const;
    // Strict: any row or field of the wrong shape damages the whole index. Throws DecodingError.
    static SessionListingIndex decoded(const QByteArray &bytes);
    // The index at `path` when it reads, decodes and indexes `folder`; an empty index of `folder`
    // otherwise, so that the listing decodes every file again.
    static SessionListingIndex read(const QString &path, const QString &folder);
    // Replaces `path` atomically and durably, private (0600). The folder must exist, and so must
    // the folder it lists: the index of one that is gone is not written (false).
    bool write(const QString &path, PrivateFiles::WriteFailure *failure = nullptr) const;

    // What a row keeps of a call: the fields the saved-calls list shows (id, owner, title, start
    // and save times, goal, the import origin), the digest's opening (its text through the second
    // sentence the list can show) and the transcript's outline. Everything else is read when the
    // call is opened.
    static SavedSessionSummary listed(const SavedSessionSummary &summary);
    // The shortest opening of `digest` whose PastCallPreview::sentences() are the first two of
    // the whole digest's.
    static QString digestOpening(const QString &digest);

private:
    QString m_folder;
    QHash<QString, Row> m_rows; // by file name
};

// When to write an index that changed: at most once per interval, and once more at quit for a
// change the interval held back. The caller owns the clock and does the writing.
class SessionListingIndexCoalescer final
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionListingIndexCoalescer(Clock::duration interval = std::chrono::seconds(2));

    void changed() { m_pending = true; }
    bool pending() const { return m_pending; }
    // True, and counted as written, when a change is pending and the interval has passed since
    // the last write.
    bool takeDue(Clock::time_point now);
    // When the pending change falls due; none when nothing is pending.
    std::optional<Clock::time_point> dueAt() const;
    // True, and counted as written, when a change is pending: the write at quit.
    bool takeAtQuit();

private:
    Clock::duration m_interval;
    std::optional<Clock::time_point> m_lastWrite;
    bool m_pending = false;
};

} // namespace velmora
