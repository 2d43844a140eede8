#pragma once

#include "Models/TranscriptEntry.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class AppState;
namespace appstate {
class StoreTestSeam;
struct StoreWiring;
class Workspace;
} // namespace appstate

// One change of the transcript, as the store made it. Rows of `inserted` and `changed` carry the
// lines as they were written, so a listener can apply the change later than it happened.
struct TranscriptEdit
{
    enum class Kind {
        inserted, // `lines` now stand at rows first …
        changed, // rows first … hold `lines` in place of what they held (same count)
        removed, // `count` rows from first are gone
        cleared, // every row is gone
    };
    Kind kind = Kind::inserted;
    qsizetype first = 0;
    qsizetype count = 0;
    QList<TranscriptEntry> lines;
};

// The live transcript: the list of admitted lines, which the store alone writes (but for the
// transcript view's rename of a speaker), and the log of its edits. Writes change the list in place (an append at
// 10,000 rows copies nothing) and tell every listener exactly what changed, so nobody has to compare lists.
class TranscriptLines final
{
public:
    using Listener = std::function<void(const TranscriptEdit &)>;

    TranscriptLines() = default;
    Q_DISABLE_COPY_MOVE(TranscriptLines)

    const QList<TranscriptEntry> &value() const { return m_lines; }
    qsizetype size() const { return m_lines.size(); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    // Moves with every edit; a snapshot with the same revision is still the transcript.
    quint64 revision() const { return m_revision; }

    // The listener hears every edit from now on, until the returned handle goes. Listening reads:
    // it changes no line, so the store's read-only view allows it.
    [[nodiscard]] std::shared_ptr<void> listen(Listener listener) const;

    // The transcript view's rename: every line whose speaker is exactly `oldName` gets the
    // trimmed `newName`, in one change; false when nothing changed (a blank new name, or the same
    // name).
    bool renameSpeaker(const QString &oldName, const QString &newName);

private:
    // Only the store's operations (and the test seam) edit the transcript.
    friend class AppState;
    friend class appstate::StoreTestSeam;
    friend struct appstate::StoreWiring;
    friend class appstate::Workspace;

    void insert(qsizetype row, const TranscriptEntry &line);
    // A line equal to the one in the row is no edit.
    void replace(qsizetype row, const TranscriptEntry &line);
    void remove(qsizetype row, qsizetype count = 1);
    void clear();
    // Replaces the whole list and describes it by line ids: the rows kept at both ends stay (or
    // change in place), the rest in between is removed and inserted. Never a clear, even when the
    // new list is empty.
    void assign(const QList<TranscriptEntry> &lines);
    TranscriptLines &operator=(const QList<TranscriptEntry> &lines)
    {
        assign(lines);
        return *this;
    }

    void announce(const TranscriptEdit &edit);

    QList<TranscriptEntry> m_lines;
    quint64 m_revision = 0;
    mutable std::vector<std::weak_ptr<Listener>> m_listeners;
};

} // namespace velmora
