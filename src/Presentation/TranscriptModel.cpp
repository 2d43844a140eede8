/*
 * Presents the transcript as one flat list: the admitted lines first, then the provisional tail.
 * The model keeps its own copies of the lines, the tail and the polished rewrites, because views
 * must be told of each row change as it happens to the data they read. With a store, edits queue
 * in m_pending until the coalescer runs apply, which replays them and then brings polish and tail
 * up to date. Without a store, the lines are set directly through appendLines and
 * setProvisionalLines.
 */
#include "TranscriptModel.h"

#include "AppState/AppState.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "ChangeCoalescer.h"

namespace velmora {

// The copies are taken before listening starts, so each edit heard later applies on top of them.
TranscriptModel::TranscriptModel(AppState &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(&store)
    , m_lines(store.recordingState().transcript.value())
    , m_provisional(store.recording().provisionalLines())
    , m_polished(store.livePolish().polished().value())
    , m_changes(new ChangeCoalescer([this] { apply(); }, this))
{
    m_listening = store.recordingState().transcript.listen([this](const TranscriptEdit &edit) {
        // Edits are queued in the order they arrive, since each one's row numbers count on the
        // edits before it having been applied.
        m_pending.push_back(edit);
        m_changes->schedule();
    });
    m_changes->watch(store.recordingState().provisional);
    m_changes->watch(store.livePolish().polished());
}

TranscriptModel::TranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

TranscriptModel::~TranscriptModel() = default;

void TranscriptModel::appendLines(const QList<TranscriptEntry> &lines)
{
    // With a store the lines come from its edits, and adding others here would shift the rows
    // those edits refer to. An empty list is turned away because it would give an insertion whose
    // last row lies before its first.
    if (m_store || lines.isEmpty())
        return;
    applyEdit(TranscriptEdit { .kind = TranscriptEdit::Kind::inserted, .first = m_lines.size(), .lines = lines });
}

void TranscriptModel::setProvisionalLines(const QList<ProvisionalLine> &lines)
{
    if (!m_store)
        replaceProvisional(lines);
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_lines.size() + m_provisional.size());
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indexes, rows out of range and indexes of another model, so the row can
    // be used below without further checks.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // An absent value becomes an invalid QVariant, which a view can tell from a value that is
    // present but empty.
    const auto optional = [](const auto &value) -> QVariant {
        if (!value)
            return {};
        return QVariant::fromValue(*value);
    };
    const qsizetype row = index.row();
    if (row >= m_lines.size()) {
        const ProvisionalLine &line = m_provisional.at(row - m_lines.size());
        switch (role) {
        case Qt::DisplayRole:
        case TextRole:
        case OriginalTextRole:
            return line.text;
        case SourceRole:
            return int(line.source.value);
        case AttributionLabelRole:
            return line.source == TranscriptSource::mic ? QStringLiteral("You") : QStringLiteral("Them");
        case PolishedRole:
            return false;
        case ProvisionalRole:
            return true;
        default:
            return {};
        }
    }
    const TranscriptEntry &line = m_lines.at(row);
    // Looked up by line id and not by row, so a rewrite stays with its line when rows move.
    const auto polished = m_polished.constFind(line.id());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return polished != m_polished.cend() ? *polished : line.text();
    case OriginalTextRole:
        return line.text();
    case IdRole:
        return line.id();
    case SourceRole:
        return int(line.source().value);
    case SpeakerRole:
        return optional(line.speaker());
    case AttributionLabelRole:
        return optional(line.attributionLabel());
    case TimestampRole:
        return line.timestamp();
    case EndTimestampRole:
        return optional(line.endTimestamp());
    case EngineRole:
        return line.transcriptionEngine() ? QVariant(int(line.transcriptionEngine()->value)) : QVariant();
    case QualityMarkerRole:
        return line.qualityMarker() ? QVariant(int(line.qualityMarker()->value)) : QVariant();
    case PreRecoveryTextRole:
        return optional(line.preRecoveryText());
    case PolishedRole:
        return polished != m_polished.cend();
    case ProvisionalRole:
        return false;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {
        { TextRole, "text" },
        { OriginalTextRole, "originalText" },
        { IdRole, "lineID" },
        { SourceRole, "source" },
        { SpeakerRole, "speaker" },
        { AttributionLabelRole, "attributionLabel" },
        { TimestampRole, "timestamp" },
        { EndTimestampRole, "endTimestamp" },
        { EngineRole, "engine" },
        { QualityMarkerRole, "qualityMarker" },
        { PreRecoveryTextRole, "preRecoveryText" },
        { PolishedRole, "polished" },
        { ProvisionalRole, "provisional" },
    };
}

void TranscriptModel::flush()
{
    // Without a store there is nothing waiting, as the direct setters apply their lines at once.
    if (m_changes)
        m_changes->flush();
}

void TranscriptModel::apply()
{
    std::vector<TranscriptEdit> edits;
    // Taken out of the member first, so an edit that arrives while views react to these waits for
    // the next round and does not disturb the loop.
    edits.swap(m_pending);
    for (const TranscriptEdit &edit : edits)
        applyEdit(edit);
    // Polish comes after the edits so that lines inserted in this round are found by id. The tail
    // comes last because its rows are numbered from the final count of admitted lines.
    applyPolish();
    applyProvisional();
}

void TranscriptModel::applyEdit(const TranscriptEdit &edit)
{
    switch (edit.kind) {
    case TranscriptEdit::Kind::inserted:
        // Qt takes the last row inclusive: 3 lines at row 4 are rows 4 to 6. The tail needs no
        // move of its own, as its rows are counted from the size of m_lines.
        beginInsertRows({}, int(edit.first), int(edit.first + edit.lines.size() - 1));
        for (qsizetype i = 0; i < edit.lines.size(); ++i)
            m_lines.insert(edit.first + i, edit.lines.at(i));
        endInsertRows();
        return;
    case TranscriptEdit::Kind::changed:
        for (qsizetype i = 0; i < edit.lines.size(); ++i)
            m_lines[edit.first + i] = edit.lines.at(i);
        // Naming no roles tells views that any role of these rows may have changed.
        Q_EMIT dataChanged(index(int(edit.first)), index(int(edit.first + edit.lines.size() - 1)));
        return;
    case TranscriptEdit::Kind::removed:
        // Inclusive as well: 3 lines from row 2 are rows 2 to 4.
        beginRemoveRows({}, int(edit.first), int(edit.first + edit.count - 1));
        m_lines.remove(edit.first, edit.count);
        endRemoveRows();
        return;
    case TranscriptEdit::Kind::cleared:
        beginResetModel();
        m_lines.clear();
        // The tail goes in the same reset, so the model is empty when views read it again;
        // applyProvisional then adds whatever tail the store still has.
        m_provisional.clear();
        endResetModel();
        return;
    }
}

void TranscriptModel::applyPolish()
{
    const QHash<QUuid, QString> polished = m_store->livePolish().polished().value();
    if (polished == m_polished)
        return;
    QSet<QUuid> touched;
    for (auto it = polished.cbegin(); it != polished.cend(); ++it) {
        // The contains check catches a new rewrite that is an empty string, which value() alone
        // could not tell from a missing one.
        if (m_polished.value(it.key()) != it.value() || !m_polished.contains(it.key()))
            touched.insert(it.key());
    }
    // A rewrite that was withdrawn touches its line too, which goes back to its original text.
    for (auto it = m_polished.cbegin(); it != m_polished.cend(); ++it) {
        if (!polished.contains(it.key()))
            touched.insert(it.key());
    }
    // Replaced before the signals below, because a view may read the new text while it handles
    // them.
    m_polished = polished;
    if (touched.isEmpty())
        return;
    // Polish rewrites the newest lines: searched from the end, stopping once all are found.
    qsizetype left = touched.size();
    // A rewrite whose line is not in the list keeps left above 0, and the search then runs to the
    // first row.
    for (qsizetype row = m_lines.size() - 1; row >= 0 && left > 0; --row) {
        if (touched.contains(m_lines.at(row).id())) {
            --left;
            const QModelIndex at = index(int(row));
            Q_EMIT dataChanged(at, at, { Qt::DisplayRole, TextRole, PolishedRole });
        }
    }
}

void TranscriptModel::applyProvisional()
{
    replaceProvisional(m_store->recording().provisionalLines());
}

void TranscriptModel::replaceProvisional(const QList<ProvisionalLine> &next)
{
    if (next == m_provisional)
        return;
    const int base = int(m_lines.size());
    // Rows that both tails have are updated in place, and just the difference in length is
    // inserted or removed. With 5 admitted lines and a tail going from 2 to 3, rows 5 and 6 are
    // compared and row 7 is inserted.
    const qsizetype kept = std::min(next.size(), m_provisional.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (!(next.at(i) == m_provisional.at(i))) {
            m_provisional[i] = next.at(i);
            Q_EMIT dataChanged(index(base + int(i)), index(base + int(i)));
        }
    }
    if (m_provisional.size() > next.size()) {
        // Going from 3 provisional lines to 1 after 5 admitted ones removes rows 6 to 7.
        beginRemoveRows({}, base + int(next.size()), base + int(m_provisional.size()) - 1);
        m_provisional.remove(next.size(), m_provisional.size() - next.size());
        endRemoveRows();
    } else if (next.size() > m_provisional.size()) {
        beginInsertRows({}, base + int(m_provisional.size()), base + int(next.size()) - 1);
        // The loop has already made the shared rows equal, so this assignment adds just the
        // announced rows.
        m_provisional = next;
        endInsertRows();
    }
}

} // namespace velmora

#include "moc_TranscriptModel.cpp"
