#include "Presentation/ContextToolbarMenus.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextToolbarMenus {

namespace {

Entry link(SourceKind kind, bool enabled)
{
    Entry entry;
    entry.action = Action::link;
    entry.title = ContextSourceKinds::menuLabel(kind);
    entry.symbol = ContextSourceKinds::symbol(kind);
    entry.enabled = enabled;
    entry.kind = kind;
    return entry;
}

Entry plain(Action action, const QString &title, const QString &symbol, bool enabled = true)
{
    Entry entry;
    entry.action = action;
    entry.title = title;
    entry.symbol = symbol;
    entry.enabled = enabled;
    return entry;
}

} // namespace

AddMenu addMenu(const AddInputs &in)
{
    AddMenu menu;
    menu.enabled = !in.contextImporting;
    QList<Entry> &entries = menu.entries;

    Entry files = plain(Action::files, u"Files — PDF, Word, Excel, PowerPoint…"_s, u"paperclip"_s);
    files.toolTip = in.filesToolTip;
    entries.append(files);
    entries.append(plain(Action::folder, u"Folder…"_s, u"folder.badge.plus"_s));
    entries.append(link(SourceKind::doc, in.googleHasDocsScope));
    // A sheet shared by link reads without a Google grant.
    entries.append(link(SourceKind::sheet, true));
    entries.append(link(SourceKind::slides, in.googleHasSlidesScope));
    entries.append(link(SourceKind::form, in.googleHasFormsScope));
    entries.append(link(SourceKind::oneDrive, in.microsoftHasFilesScope));
    entries.append(link(SourceKind::oneNote, in.microsoftHasOneNoteScope));
    entries.append(link(SourceKind::notion, in.notionPreferred));

    if (in.hasArchivedChats) {
        Entry archive = plain(Action::chatArchive, u"From my chat archive…"_s, u"archivebox"_s);
        archive.identifier = u"context.add.chat-archive"_s;
        entries.append(archive);
    }
    for (const Connector &server : in.connectedServers) {
        Entry entry = plain(Action::connector, u"From "_s + server.name + u"…"_s, server.symbol);
        entry.serverID = server.id;
        entries.append(entry);
    }
    entries.append(
        plain(Action::connectApps, in.connectedServers.isEmpty() ? u"Connect an app…"_s : u"Connect another app…"_s,
            u"app.connected.to.app.below.fill"_s));

    if (in.firefliesPreferred || in.googleHasCalendarScope || in.eventPrepEnabled)
        entries.append(plain(Action::divider, QString(), QString(), false));
    if (in.firefliesPreferred)
        entries.append(plain(Action::fireflies,
            in.transcriptEmpty ? u"Latest Fireflies transcript"_s : u"Fireflies + enhance transcript"_s, u"flame"_s,
            !in.firefliesImporting && !in.enhancingTranscript));
    if (in.googleHasCalendarScope)
        entries.append(plain(Action::calendarAgenda, u"Calendar agenda"_s, u"calendar"_s, !in.calendarImporting));
    if (in.eventPrepEnabled) {
        Entry prepare
            = plain(Action::prepareEvent, u"Prepare event…"_s, u"calendar.badge.plus"_s, in.googleHasCalendarScope);
        prepare.toolTip = in.googleHasCalendarScope
            ? u"Prepare context for a calendar event"_s
            : u"Needs Google Calendar access — enable Calendar and reconnect in Connected Apps."_s;
        entries.append(prepare);
    }
    return menu;
}

SetsMenu setsMenu(bool canSave, const QList<SetRow> &sets)
{
    return SetsMenu { canSave, sets };
}

QString setSubmenuTitle(const SetRow &set)
{
    return set.name + u" · "_s + QString::number(set.sourceCount);
}

bool applyAsksFirst(bool applyWouldReplace)
{
    return applyWouldReplace;
}

QString replaceTitle(const QString &setName)
{
    return u"Replace this call's context with “"_s + setName + u"”?"_s;
}

QString replaceMessage()
{
    return u"Applying a set replaces everything attached to this call, including the notes you typed. It does not "
           u"merge."_s;
}

QString deleteTitle(const QString &setName)
{
    return u"Delete the set “"_s + setName + u"”?"_s;
}

QString prepareButtonToolTip()
{
    return u"Prepare an upcoming call"_s;
}

QString prepareButtonAccessibleName()
{
    return u"Prepare event"_s;
}

} // namespace velmora::ContextToolbarMenus
