#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace velmora {

// The append-only record of what became of blind-spot cards ("asked", "dismissed", ...): one
// compact JSON object per line in "blindspot-journal.jsonl", cut to its newer half once it
// passes 200,000 bytes. Nothing reads it back; writing never fails loudly.
//
// Each account has a journal of its own, in a folder of its own (0700, the file 0600); the
// device's journal, with no account signed in, is the file in the directory itself. A journal
// that exists but cannot be read is left alone: the event is dropped rather than the file
// overwritten with only the new line.
class BlindSpotDismissalJournal final
{
public:
    // An absent directory means the default one.
    explicit BlindSpotDismissalJournal(const std::optional<QString> &directory = std::nullopt);

    // The instance every writer uses, over the default directory.
    static BlindSpotDismissalJournal &shared();
    // The data folder of the app; a folder of the temporary directory under the test host.
    static std::optional<QString> defaultDirectory();

    // Later events go to the journal of `accountID`, or to the device's own journal for none.
    void setOwner(const std::optional<QString> &accountID);
    std::optional<QString> owner() const;
    // Deletes the journal of `accountID` (at sign-out); false when it is still there.
    bool purge(const QString &accountID);

    // Callable from any thread.
    void record(const QString &event, const QString &title, const QString &kind);

    // The current owner's journal file; none without a directory.
    std::optional<QString> fileName() const;
    std::optional<QString> fileName(const std::optional<QString> &accountID) const;

private:
    std::optional<QString> fileNameLocked(const std::optional<QString> &accountID) const;

    mutable std::mutex m_lock;
    std::optional<QString> m_directory;
    std::optional<QString> m_owner;
};

} // namespace velmora
