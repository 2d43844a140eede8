/*
 * Applies edits to the live transcript in place and describes each one to the listeners as rows.
 * Every edit changes m_lines first and then goes through announce(), which moves the revision and
 * calls the listeners still held, so replaying the edits in order gives the same list. One
 * assign() can make several edits, and a listener reading value() between them sees the list
 * partway. Calls that change nothing announce nothing.
 */
#include "TranscriptLines.h"

#include <algorithm>

namespace velmora {

void TranscriptLines::insert(qsizetype row, const TranscriptEntry &line)
{
    // Clamped, not refused: with 3 rows, -1 inserts at 0 and 9 at 3, and the announced row is the
    // clamped one.
    row = std::clamp<qsizetype>(row, 0, m_lines.size());
    m_lines.insert(row, line);
    announce({ TranscriptEdit::Kind::inserted, row, 1, { line } });
}

void TranscriptLines::replace(qsizetype row, const TranscriptEntry &line)
{
    if (row < 0 || row >= m_lines.size() || m_lines.at(row) == line)
        return;
    m_lines[row] = line;
    announce({ TranscriptEdit::Kind::changed, row, 1, { line } });
}

void TranscriptLines::remove(qsizetype row, qsizetype count)
{
    if (row < 0 || count <= 0 || row >= m_lines.size())
        return;
    count = std::min(count, m_lines.size() - row);
    m_lines.remove(row, count);
    announce({ TranscriptEdit::Kind::removed, row, count, {} });
}

bool TranscriptLines::renameSpeaker(const QString &oldName, const QString &newName)
{
    const QString name = newName.trimmed();
    if (name.isEmpty() || name == oldName)
        return false;
    QList<TranscriptEntry> renamed = m_lines;
    bool changed = false;
    for (TranscriptEntry &line : renamed) {
        if (line.speaker() == oldName) {
            line = line.replacingSpeaker(name);
            changed = true;
        }
    }
    // One assignment: the view and the saved call see one change, and ids (and with them the
    // polished texts) stay.
    if (changed)
        assign(renamed);
    return changed;
}

void TranscriptLines::clear()
{
    if (m_lines.isEmpty())
        return;
    m_lines.clear();
    announce({ TranscriptEdit::Kind::cleared, 0, 0, {} });
}

void TranscriptLines::assign(const QList<TranscriptEntry> &lines)
{
    const qsizetype oldSize = m_lines.size();
    const qsizetype newSize = lines.size();
    // Ids A B C D against A X D give prefix 1 and suffix 1: B and C are removed at row 1, then X
    // is inserted there.
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && m_lines.at(prefix).id() == lines.at(prefix).id())
        ++prefix;
    // Rows already in the prefix are left out, so repeated ids can't count a row twice: A against
    // A A gives prefix 1, suffix 0 and one insertion.
    qsizetype suffix = 0;
    while (suffix < oldSize - prefix && suffix < newSize - prefix
        && m_lines.at(oldSize - 1 - suffix).id() == lines.at(newSize - 1 - suffix).id())
        ++suffix;

    // Rows kept at the ends change in place, a run of changed rows at a time.
    const auto changeRange = [&](qsizetype from, qsizetype to, qsizetype shift) {
        for (qsizetype row = from; row < to;) {
            if (m_lines.at(row) == lines.at(row + shift)) {
                ++row;
                continue;
            }
            qsizetype end = row;
            QList<TranscriptEntry> run;
            while (end < to && !(m_lines.at(end) == lines.at(end + shift))) {
                m_lines[end] = lines.at(end + shift);
                run.append(m_lines.at(end));
                ++end;
            }
            announce({ TranscriptEdit::Kind::changed, row, end - row, std::move(run) });
            row = end;
        }
    };
    changeRange(0, prefix, 0);

    const qsizetype removed = oldSize - prefix - suffix;
    if (removed > 0) {
        m_lines.remove(prefix, removed);
        announce({ TranscriptEdit::Kind::removed, prefix, removed, {} });
    }
    const qsizetype inserted = newSize - prefix - suffix;
    if (inserted > 0) {
        const QList<TranscriptEntry> middle = lines.mid(prefix, inserted);
        for (qsizetype i = 0; i < inserted; ++i)
            m_lines.insert(prefix + i, middle.at(i));
        announce({ TranscriptEdit::Kind::inserted, prefix, inserted, middle });
    }
    // Runs after the middle is replaced, when the suffix rows stand at their new indexes and need
    // no shift.
    changeRange(prefix + inserted, newSize, 0);
}

std::shared_ptr<void> TranscriptLines::listen(Listener listener) const
{
    // The list keeps weak pointers, so dropping the handle ends the listening; expired entries are
    // cleared at the next listen().
    auto held = std::make_shared<Listener>(std::move(listener));
    std::erase_if(m_listeners, [](const std::weak_ptr<Listener> &weak) { return weak.expired(); });
    m_listeners.push_back(held);
    return held;
}

void TranscriptLines::announce(const TranscriptEdit &edit)
{
    ++m_revision;
    // A copy: a listener may start or stop listening while it hears the edit.
    const auto listeners = m_listeners;
    // lock() keeps a listener alive through its own call, even if it drops its handle there.
    for (const std::weak_ptr<Listener> &weak : listeners) {
        if (const std::shared_ptr<Listener> listener = weak.lock())
            (*listener)(edit);
    }
}

} // namespace velmora
