/*
 * Keeps a flat list of rows equal to the latest listing by matching call ids, so that views hear
 * of removals, insertions and changes instead of a reset. Only update() writes the rows: it first
 * takes out those that are gone or out of order, then walks the remaining rows and the listing
 * side by side, filling the gaps and refreshing what differs. The begin and end calls bracket each
 * change in the number of rows, as Qt requires of a model that views are attached to.
 */
#include "SavedCallsModel.h"

#include <QHash>

namespace velmora {

namespace {

SavedCallsModel::Row savedCallRowOf(const SavedSessionSummary &summary)
{
    return { summary.session.id, summary.session.title, summary.displayTitle(), summary.session.startedAt, summary };
}

} // namespace

SavedCallsModel::SavedCallsModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

SavedCallsModel::~SavedCallsModel() = default;

int SavedCallsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SavedCallsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.displayTitle;
    case idRole:
        return row.id;
    case storedTitleRole:
        return row.storedTitle;
    case startedAtRole:
        return row.startedAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> SavedCallsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(idRole, "id");
    names.insert(storedTitleRole, "storedTitle");
    names.insert(startedAtRole, "startedAt");
    return names;
}

int SavedCallsModel::indexOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row).id == id)
            return int(row);
    return -1;
}

void SavedCallsModel::update(const QList<SavedSessionSummary> &listed)
{
    // Where each id stands in the new listing; an id listed twice counts at its first place.
    QHash<QUuid, qsizetype> wanted;
    wanted.reserve(listed.size());
    for (qsizetype at = 0; at < listed.size(); ++at)
        if (!wanted.contains(listed.at(at).session.id))
            wanted.insert(listed.at(at).session.id, at);

    // Rows that left, and rows the new order put before one that stays ahead of them (a call
    // whose start changed): removed here, inserted again at their place below.
    QList<bool> leaving(m_rows.size(), false);
    // Kept rows must have rising places in the listing. With rows A, B, C and the listing C, A, B,
    // the places are 1, 2, 0: A and B stay, C leaves and is inserted again before A.
    qsizetype lastKept = -1;
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const auto found = wanted.constFind(m_rows.at(row).id);
        if (found == wanted.cend() || *found <= lastKept)
            leaving[row] = true;
        else
            lastKept = *found;
    }
    // From the back, so that removing a run shifts no row still to be looked at and `leaving`
    // keeps matching the rows before it.
    for (qsizetype row = m_rows.size() - 1; row >= 0;) {
        if (!leaving.at(row)) {
            --row;
            continue;
        }
        const qsizetype last = row;
        while (row >= 0 && leaving.at(row))
            --row;
        const qsizetype first = row + 1;
        beginRemoveRows({}, int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
    }

    // The rows left are in the new order: what lies between two of them is new.
    qsizetype changedFrom = -1;
    // Announces the pending run of changed rows, `end` excluded; does nothing when no run is open.
    const auto announceChanged = [&](qsizetype end) {
        if (changedFrom < 0)
            return;
        Q_EMIT dataChanged(index(int(changedFrom)), index(int(end - 1)));
        changedFrom = -1;
    };
    qsizetype row = 0;
    for (qsizetype at = 0; at < listed.size();) {
        if (row < m_rows.size() && m_rows.at(row).id == listed.at(at).session.id) {
            if (!(m_rows.at(row).summary == listed.at(at))) {
                m_rows[row] = savedCallRowOf(listed.at(at));
                if (changedFrom < 0)
                    changedFrom = row;
            } else {
                announceChanged(row);
            }
            ++row;
            ++at;
            continue;
        }
        // The run must end here, or it would stretch over the rows about to be inserted.
        announceChanged(row);
        const bool beforeKept = row < m_rows.size();
        const QUuid next = beforeKept ? m_rows.at(row).id : QUuid();
        // Everything up to the next kept row arrives as one block, or the rest of the listing when
        // no kept row follows.
        qsizetype end = at;
        while (end < listed.size() && (!beforeKept || listed.at(end).session.id != next))
            ++end;
        beginInsertRows({}, int(row), int(row + (end - at) - 1));
        QList<Row> arriving;
        arriving.reserve(end - at);
        for (qsizetype taken = at; taken < end; ++taken)
            arriving.append(savedCallRowOf(listed.at(taken)));
        m_rows.insert(row, end - at, Row());
        for (qsizetype taken = 0; taken < arriving.size(); ++taken)
            m_rows[row + taken] = std::move(arriving[taken]);
        endInsertRows();
        row += end - at;
        at = end;
    }
    announceChanged(row);
}

} // namespace velmora

#include "moc_SavedCallsModel.cpp"
