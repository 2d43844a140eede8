/*
 * Works out the texts, chip states and button rules for an answer's actions row and confirm sheet.
 * The free functions depend on their arguments alone. ConfirmDraft holds the only changing state,
 * the edited values and the unticked tasks. Its canCreate() and editedItems() both go through
 * remainingItems() in item mode, so the button and the list handed over agree.
 */
#include "AnswerActionRules.h"

#include "Models/AI/AnswerActionPlanner.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::AnswerActionRules {

// While one chip runs, none takes taps. With runningID "notionPage", that chip gets running,
// disabled, 1.0, and "wordFile" gets not running, disabled, 0.5. An empty runningID gives every
// chip the defaults, enabled at full opacity.
ChipState chipState(const QString &chipID, const QString &runningID)
{
    if (runningID.isEmpty())
        return {};
    const bool running = chipID == runningID;
    return { running, false, running ? 1.0 : 0.5 };
}

QString exportChipText(DocumentExport target)
{
    switch (target) {
    case DocumentExport::googleDoc:
        return u"Google Doc"_s;
    case DocumentExport::notionPage:
        return u"Notion page"_s;
    case DocumentExport::wordFile:
        return u"Word file"_s;
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new target is not handled.
    return {};
}

QString exportChipSymbol(DocumentExport target)
{
    switch (target) {
    case DocumentExport::googleDoc:
        return u"doc.richtext"_s;
    case DocumentExport::notionPage:
        return u"note.text"_s;
    case DocumentExport::wordFile:
        return u"doc.text"_s;
    }
    return {};
}

QString exportChipTooltip(DocumentExport target)
{
    return u"Save this answer, its prompt and its ridav uzivu as a "_s + exportChipText(target) + u"."_s;
}

QString exportChipID(DocumentExport target)
{
    switch (target) {
    case DocumentExport::googleDoc:
        return u"googleDoc"_s;
    case DocumentExport::notionPage:
        return u"notionPage"_s;
    case DocumentExport::wordFile:
        return u"wordFile"_s;
    }
    return {};
}

QString writesToLine(const AnswerActionPlanner::Action &action)
{
    return u"Writes to "_s + action.serverName + u" · "_s + action.toolName;
}

QString originNote(const AnswerActionPlanner::Action &action)
{
    return action.isProposed ? u"Proposed for this answer"_s : u"Matched from "_s + action.serverName + u"'s tools"_s;
}

QString noFieldsExplanation(const QString &serverName)
{
    return serverName
        + u" exposes no fields Brindove can fill for this action, so there is nothing to send. Cancel and pick "
          u"another action."_s;
}

QString itemCountCaption(qsizetype remaining)
{
    return QString::number(remaining) + (remaining == 1 ? u" item"_s : u" items"_s) + u" will be created"_s;
}

QString createButtonText(bool itemMode, qsizetype remaining)
{
    return itemMode ? u"Create "_s + QString::number(remaining) : u"Create"_s;
}

QString itemDetailLine(const TasksArtifact::Item &item)
{
    QStringList parts;
    if (item.owner)
        parts << u"Owner: "_s + *item.owner;
    if (item.due)
        parts << u"Due: "_s + *item.due;
    return parts.join(u" · "_s);
}

QString itemToggleAccessibleName(const QString &task, bool included)
{
    return (included ? u"Exclude "_s : u"Include "_s) + task;
}

bool isLongField(const QString &key)
{
    static const QStringList longKeys
        = { u"description"_s, u"body"_s, u"content"_s, u"text"_s, u"message"_s, u"details"_s, u"note"_s, u"comment"_s };
    return longKeys.contains(key, Qt::CaseSensitive);
}

// m_itemMode tests the member, since the parameter has been moved from by then; this needs m_items
// declared before m_itemMode. m_excluded starts empty, so every item begins ticked.
ConfirmDraft::ConfirmDraft(QHash<QString, QString> fields, QList<TasksArtifact::Item> items)
    : m_fields(std::move(fields))
    , m_items(std::move(items))
    , m_itemMode(!m_items.isEmpty())
{ }

void ConfirmDraft::toggle(const QString &task)
{
    // remove() returns true when the task was there, so one call both tests and ticks it again;
    // otherwise the task is unticked.
    if (!m_excluded.remove(task))
        m_excluded.insert(task);
}

QList<TasksArtifact::Item> ConfirmDraft::remainingItems() const
{
    QList<TasksArtifact::Item> remaining;
    for (const TasksArtifact::Item &item : m_items)
        if (isIncluded(item.task))
            remaining.append(item);
    return remaining;
}

bool ConfirmDraft::canCreate() const
{
    // Item mode ignores the fields, even filled ones. In field mode an empty hash gives false, so
    // nothing can be created.
    if (m_itemMode)
        return !remainingItems().isEmpty();
    return std::any_of(m_fields.cbegin(), m_fields.cend(), [](const QString &value) { return !value.isEmpty(); });
}

QList<TasksArtifact::Item> ConfirmDraft::editedItems() const
{
    return m_itemMode ? remainingItems() : QList<TasksArtifact::Item>();
}

} // namespace velmora::AnswerActionRules
