/*
 * Turns the row signals of the transcript model into text splices. A signal only lowers the first
 * changed line or flags the tail, then schedules update(), which renders once for all that was
 * noted. One mark is kept per line, left-out echoes included, so update() can cut its records at a
 * line and resume the renderer from the state saved there. Segments, lengths and saved state are
 * renewed before the splice is emitted, so a receiver reads ranges that fit the new text.
 */
#include "TranscriptTextFeed.h"

#include "ChangeCoalescer.h"
#include "TranscriptModel.h"

namespace velmora {

using namespace TranscriptTextRenderer;

TranscriptTextFeed::TranscriptTextFeed(TranscriptModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_changes(new ChangeCoalescer([this] { update(); }, this))
{
    const auto lines = [this] { return m_model.lines().size(); };
    // Rows below the admitted lines are the provisional tail.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [this, lines](const QModelIndex &, int first, int) {
        first < lines() ? lineChanged(first) : (m_tailChanged = true, m_changes->schedule());
    });
    // Handled before the removal, while lines() still counts the leaving rows: once the last of 3
    // lines is gone, row 2 would no longer be below the count and would pass for the tail.
    connect(
        &model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this, lines](const QModelIndex &, int first, int) {
            first < lines() ? lineChanged(first) : (m_tailChanged = true, m_changes->schedule());
        });
    connect(
        &model, &QAbstractItemModel::dataChanged, this, [this, lines](const QModelIndex &from, const QModelIndex &to) {
            if (from.row() < lines())
                lineChanged(from.row());
            if (to.row() >= lines())
                m_tailChanged = true;
            m_changes->schedule();
        });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        m_tailChanged = true;
        lineChanged(0);
    });
    m_changes->schedule();
}

TranscriptTextFeed::~TranscriptTextFeed() = default;

void TranscriptTextFeed::flush()
{
    m_changes->flush();
}

void TranscriptTextFeed::rebuild()
{
    m_tailChanged = true;
    lineChanged(0);
    flush();
}

void TranscriptTextFeed::lineChanged(qsizetype row)
{
    m_firstChanged = std::min(m_firstChanged, row);
    m_changes->schedule();
}

void TranscriptTextFeed::update()
{
    const QList<TranscriptEntry> &lines = m_model.lines();
    const qsizetype changed = std::min({ m_firstChanged, m_marks.size(), lines.size() });
    const bool linesChanged = changed < m_marks.size() || lines.size() != m_marks.size();
    const bool tailChanged = m_tailChanged;
    m_firstChanged = none;
    m_tailChanged = false;
    if (!linesChanged && !tailChanged)
        return;

    Splice splice;
    if (!linesChanged) {
        splice.from = m_bodyLength;
        // A continuation without lines is the tail alone.
        Parts parts = renderContinuation(lines, lines.size(), m_state, m_model.provisionalLines(), {});
        splice.text = parts.tail;
        splice.runs = parts.tailRuns;
        m_tailLength = parts.tail.size();
        Q_EMIT spliced(splice);
        return;
    }

    // The line before the first change is rendered again: whether it is an echo depends on it.
    const qsizetype from = std::max<qsizetype>(0, changed - 1);
    // Only a render with no marks yet lacks one here; it starts from an empty state at offset 0.
    const BlockState state = from < m_marks.size() ? m_marks.at(from).second : BlockState {};
    const qsizetype offset = from < m_marks.size() ? m_marks.at(from).first : 0;
    m_marks.resize(from);
    // Left-out echoes have a mark but no segment, so segments are cut by their line, not by count.
    while (!m_segmentLines.isEmpty() && m_segmentLines.constLast() >= from) {
        m_segmentLines.removeLast();
        m_segments.removeLast();
    }

    Parts parts = renderContinuation(lines, from, state, m_model.provisionalLines(), m_model.polishedTexts());
    for (const auto &[at, before] : std::as_const(parts.marks))
        m_marks.append({ offset + at, before });
    for (qsizetype i = 0; i < parts.segments.size(); ++i) {
        Segment &segment = parts.segments[i];
        segment.bodyRange.start += offset;
        m_segments.append(std::move(segment));
        m_segmentLines.append(parts.segmentLines.at(i));
    }
    m_state = parts.state;
    m_bodyLength = offset + parts.body.size();
    m_tailLength = parts.tail.size();

    splice.from = offset;
    splice.runs = std::move(parts.bodyRuns);
    // Tail runs count from the tail's start; the splice holds the body first, so they move by its
    // length.
    for (Run run : std::as_const(parts.tailRuns)) {
        run.range.start += parts.body.size();
        splice.runs.append(std::move(run));
    }
    splice.text = parts.body + parts.tail;
    Q_EMIT spliced(splice);
}

} // namespace velmora

#include "moc_TranscriptTextFeed.cpp"
