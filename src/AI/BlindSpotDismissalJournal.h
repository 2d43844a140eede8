#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace velmora {

// The append-only record of what became of blind-spot cards ("asked", "dismissed", ...): one
// compact JSON object per line in "blindspot-journal.jsonl", cut to its newer half once it
// passes 200,000 bytes. Nothing reads it back; writing never fails loudly.
class BlindSpotDismissalJournal final
{
public:
    // An absent directory means the default one.
    explicit BlindSpotDismissalJournal(const std::optional<QString> &directory = std::nullopt);

    // The instance every writer uses, over the default directory.
    static BlindSpotDismissalJournal &shared();
    // The data folder of the app; a folder of the temporary directory under the test host.
    static std::optional<QString> defaultDirectory();

    // Callable from any thread.
    void record(const QString &event, const QString &title, const QString &kind);

    std::optional<QString> fileName() const { return m_fileName; }

private:
    std::mutex m_lock;
    std::optional<QString> m_fileName;
};

} // namespace velmora
