#pragma once

#include "Presentation/ContextSourceKinds.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// The context panel's toolbar: which entries its "Add" and "Sets" menus hold, in which order,
// with which titles, symbols, tooltips and enabled states, and the texts of its two
// confirmations. Decided from a snapshot of the store taken as a menu opens.
namespace ContextToolbarMenus {

// A connected connector server as its entry names it.
struct Connector
{
    QString id;
    QString name;
    QString symbol;

    bool operator==(const Connector &) const = default;
};

struct AddInputs
{
    bool contextImporting = false;
    bool googleHasDocsScope = false;
    bool googleHasSlidesScope = false;
    bool googleHasFormsScope = false;
    bool googleHasCalendarScope = false;
    bool microsoftHasFilesScope = false;
    bool microsoftHasOneNoteScope = false;
    // The connector is connected or authorised.
    bool notionPreferred = false;
    bool firefliesPreferred = false;
    bool eventPrepEnabled = true;
    bool transcriptEmpty = true;
    bool firefliesImporting = false;
    bool enhancingTranscript = false;
    bool calendarImporting = false;
    // The current history owner has at least one archived chat.
    bool hasArchivedChats = false;
    // In the manager's list order.
    QList<Connector> connectedServers;
    // The files entry's tooltip: the importer's summary of what it reads.
    QString filesToolTip;

    bool operator==(const AddInputs &) const = default;
};

enum class Action {
    files,
    folder,
    link,
    chatArchive,
    connector,
    connectApps,
    divider,
    fireflies,
    calendarAgenda,
    prepareEvent,
};

struct Entry
{
    Action action = Action::files;
    QString title;
    QString symbol;
    bool enabled = true;
    QString toolTip;
    // The dotted accessibility identifier; empty for the entries that carry none.
    QString identifier;
    // The link sheet's kind (`link`), or the server to preselect (`connector`).
    std::optional<SourceKind> kind;
    QString serverID;

    bool operator==(const Entry &) const = default;
};

struct AddMenu
{
    // The whole menu takes no choice while context files are imported.
    bool enabled = true;
    QList<Entry> entries;
};

AddMenu addMenu(const AddInputs &inputs);

// One saved set as its submenu shows it.
struct SetRow
{
    QUuid id;
    QString name;
    qsizetype sourceCount = 0;

    bool operator==(const SetRow &) const = default;
};

struct SetsMenu
{
    bool saveEnabled = false;
    // One submenu each, in stored order; none means no divider either.
    QList<SetRow> sets;
};

// `canSave`: the call holds something a set would keep.
SetsMenu setsMenu(bool canSave, const QList<SetRow> &sets);
// "Acme · 3".
QString setSubmenuTitle(const SetRow &set);

// "Apply" with nothing attached that applying would replace goes ahead at once; otherwise it asks.
bool applyAsksFirst(bool applyWouldReplace);

QString replaceTitle(const QString &setName);
QString replaceMessage();
QString deleteTitle(const QString &setName);

// The calendar button's tooltip and accessible name.
QString prepareButtonToolTip();
QString prepareButtonAccessibleName();

} // namespace ContextToolbarMenus

} // namespace velmora
