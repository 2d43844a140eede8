#pragma once

#include "Models/Persistence/SavedSession.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace velmora {

// The saved calls a list shows, newest first, as the store lists them. Each new listing is
// compared with the rows shown and announced as the rows that left, arrived or changed, never as
// a reset: while the history is being listed the rows arrive in batches, and a view keeps its
// scroll position and its widgets for the rows that stay.
class SavedCallsModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SavedCallsModel)

public:
    enum Role {
        idRole = Qt::UserRole + 1, // QUuid
        storedTitleRole, // QString, the title as saved (may be empty)
        startedAtRole, // QDateTime
    };

    struct Row
    {
        QUuid id;
        QString storedTitle;
        QString displayTitle; // never empty
        QDateTime startedAt;
        SavedSessionSummary summary; // what the row was made from; a change of it is a change of the row
    };

    explicit SavedCallsModel(QObject *parent = nullptr);
    ~SavedCallsModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row &at(int row) const { return m_rows.at(row); }
    int count() const { return int(m_rows.size()); }
    // The row of the call with that id; -1 when it is not listed.
    int indexOf(const QUuid &id) const;

    // Makes the rows those of `listed`, in its order: rows that left are removed, new ones
    // inserted where they belong and rows whose call changed announced as changed, each run of
    // neighbouring rows in one announcement.
    void update(const QList<SavedSessionSummary> &listed);

private:
    QList<Row> m_rows;
};

} // namespace velmora
