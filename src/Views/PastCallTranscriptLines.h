#pragma once

#include "Models/Persistence/SavedSession.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUuid>

namespace velmora {

// The lines of one saved call, as the past-call browser shows them: speaker, time of day and
// the shown text (its polished wording when it has one). While picking, each line carries a
// checkbox; a click on it asks the embedder to toggle the line, and the box follows only once
// the embedder passes the new picks. A first row may hold the detail's header, which scrolls
// with the lines.
class PastCallTranscriptModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallTranscriptModel)

public:
    enum Role {
        speakerRole = Qt::UserRole + 1,
        timeRole,
        pickedRole,
        pickingRole,
        identifierRole, // "liveHistory.transcriptLine." + the line's id as upper-case UUID text
        headerRole, // the row holds the header, not a line
    };

    explicit PastCallTranscriptModel(QObject *parent = nullptr);
    ~PastCallTranscriptModel() override;

    void setCall(const SavedSession &call);
    void clear();
    void setHeaderRow(bool header);
    bool hasHeaderRow() const { return m_header; }
    void setPicking(bool picking);
    bool picking() const { return m_picking; }
    void setPicked(const QSet<QUuid> &picked);

    qsizetype lineCount() const { return m_call.entries.size(); }
    // The row of the line at `line` (after the header row).
    int rowOf(qsizetype line) const { return int(line) + (m_header ? 1 : 0); }
    const TranscriptEntry *entryAt(int row) const;
    QString shownText(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

Q_SIGNALS:
    void toggleRequested(const QUuid &lineID);

private:
    SavedSession m_call;
    // The polished wording by line, read once from the keys that are upper-case UUID text.
    QHash<QUuid, QString> m_polished;
    bool m_header = false;
    bool m_picking = false;
    QSet<QUuid> m_picked;
};

// Paints one line (and the picking row's checkbox and fills). A line's height is first estimated
// from its length and measured only when it is painted, so a call of 20,000 lines is laid out
// without shaping every line; a painted line whose height differs lays the rows out again.
class PastCallTranscriptDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallTranscriptDelegate)

public:
    explicit PastCallTranscriptDelegate(QListView *view);
    ~PastCallTranscriptDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    // The checkbox's frame in a row's rectangle.
    static QRect checkboxFrame(const QRect &row);
    // Where a row's text is drawn, below its speaker and time.
    static QRect textFrame(const QRect &row, bool picking);
    // The line's text as a selectable label over the painted one, so that a part of it can be
    // selected and copied.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void updateEditorGeometry(
        QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void forgetHeights() const { m_heights.clear(); }
    // A line's text as painted and measured at `width`, one entry per laid-out line.
    static QStringList bodyLines(const QString &text, int width);
    // The width a row of `rowWidth` gives its text.
    static int bodyWidth(int rowWidth, bool picking);

private:
    // The measured height, or (negative) the estimate, of each row at the current width.
    int &heightSlot(const QModelIndex &index, int width, bool picking) const;
    int measuredHeight(const QModelIndex &index, int width, bool picking) const;
    int estimatedHeight(const QModelIndex &index, int width, bool picking) const;

    QListView *m_view;
    mutable QList<int> m_heights;
    mutable int m_heightsWidth = -1;
    mutable bool m_heightsPicking = false;
    mutable bool m_relayoutQueued = false;
};

class PastCallTranscriptLines final : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallTranscriptLines)

public:
    explicit PastCallTranscriptLines(QWidget *parent = nullptr);
    ~PastCallTranscriptLines() override;

    PastCallTranscriptModel &lines() const { return *m_model; }
    // The widget shown as the first row, scrolled with the lines (owned by the view).
    void setHeader(QWidget *header);
    QWidget *header() const { return m_header; }
    // The header's height changed: lay the rows out again.
    void relayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void updateGeometries() override;

private:
    void placeHeader();
    // The line under the pointer gets its selectable text; the one before gives it up unless
    // something of it is selected.
    void offerSelection(const QModelIndex &index);

    PastCallTranscriptModel *m_model;
    PastCallTranscriptDelegate *m_delegate;
    QWidget *m_header = nullptr;
    QPersistentModelIndex m_selectable;
};

} // namespace velmora
