#pragma once

#include "Models/DocumentExport.h"
#include "Models/TasksArtifact.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace velmora {

namespace AnswerActionPlanner {
struct Action;
}

// What the actions row under the answer and its confirm sheet show: chip texts and states, the
// sheet's captions, and the sheet's edits before they reach the store.
namespace AnswerActionRules {

// One chip of the row: its operation runs (a spinner in place of its symbol), it takes taps, and
// its opacity (dimmed while another chip of its kind runs).
struct ChipState
{
    bool running = false;
    bool enabled = true;
    double opacity = 1.0;
    bool operator==(const ChipState &) const = default;
};
// `runningID` is the running chip's identity of this kind, empty while none runs.
ChipState chipState(const QString &chipID, const QString &runningID);

// The save-as chips.
QString exportChipText(DocumentExport target);
QString exportChipSymbol(DocumentExport target);
QString exportChipTooltip(DocumentExport target);
// The chip's identity, compared with the running export's.
QString exportChipID(DocumentExport target);

// The confirm sheet's header and footer lines.
QString writesToLine(const AnswerActionPlanner::Action &action);
QString originNote(const AnswerActionPlanner::Action &action);
QString noFieldsExplanation(const QString &serverName);
// "0 items", "1 item", "2 items" … followed by " will be created".
QString itemCountCaption(qsizetype remaining);
// "Create" in field mode; "Create " and the count of the items left in item mode.
QString createButtonText(bool itemMode, qsizetype remaining);
// "Owner: …" and "Due: …" joined by " · ", the parts present only; empty with neither.
QString itemDetailLine(const TasksArtifact::Item &item);
QString itemToggleAccessibleName(const QString &task, bool included);
// The keys whose values are prose and get the tall editor; exact, with case.
bool isLongField(const QString &key);

// The sheet's edits of one staged write: its values (the keys it shows) and, in item mode, the
// items with those the user unticked. Items sharing a task text share one tick.
class ConfirmDraft final
{
public:
    ConfirmDraft(QHash<QString, QString> fields, QList<TasksArtifact::Item> items);

    // Item mode when the write files items; fixed for the draft's life.
    bool itemMode() const { return m_itemMode; }
    const QList<TasksArtifact::Item> &items() const { return m_items; }
    QString field(const QString &key) const { return m_fields.value(key); }
    void setField(const QString &key, const QString &value) { m_fields.insert(key, value); }
    bool isIncluded(const QString &task) const { return !m_excluded.contains(task); }
    void toggle(const QString &task);

    // The items still ticked, in order.
    QList<TasksArtifact::Item> remainingItems() const;
    // Items: at least one left. Fields: some value has at least one character, a space counts.
    bool canCreate() const;
    // What Create hands to the store: the values shown, and the items left (none in field mode).
    QHash<QString, QString> editedFields() const { return m_fields; }
    QList<TasksArtifact::Item> editedItems() const;

private:
    QHash<QString, QString> m_fields;
    QList<TasksArtifact::Item> m_items;
    QSet<QString> m_excluded;
    bool m_itemMode;
};

} // namespace AnswerActionRules

} // namespace velmora
