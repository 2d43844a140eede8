/*
 * Checks the add menu built from a plain AddInputs value, along with the set menu, confirmation
 * texts, source kind numbers and folder texts that go with it. Each menu test starts from
 * nothingConnected(), switches on the inputs it needs, calls addMenu() and inspects the returned
 * entries. The inputs are not observed, so a changed flag takes effect only when addMenu() is
 * called again. Several expectations depend on position: the basic menu has ten entries, and the
 * optional ones are placed relative to them.
 */
#include "Presentation/ContextToolbarMenus.h"
#include "Presentation/ContextPanelCopy.h"
#include "Presentation/ContextPanelText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::ContextToolbarMenus;
using namespace Qt::StringLiterals;

namespace {

// Dividers become a dash, so comparing the list also checks where the groups are separated.
QStringList titles(const AddMenu &menu)
{
    QStringList out;
    for (const Entry &entry : menu.entries)
        out.append(entry.action == Action::divider ? u"—"_s : entry.title);
    return out;
}

// The result refers into the given menu, which must outlive it; a temporary menu is fine only
// within one full expression. ADD_FAILURE does not leave the function, so a missing title returns
// a static empty entry, which keeps the reference valid and lets the test continue.
const Entry &entryTitled(const AddMenu &menu, const QString &title)
{
    for (const Entry &entry : menu.entries)
        if (entry.title == title)
            return entry;
    static const Entry none;
    ADD_FAILURE() << "no entry " << title.toStdString();
    return none;
}

AddInputs nothingConnected()
{
    AddInputs in;
    // Event preparation is switched off explicitly, which keeps its divider and entry out of the
    // basic menu. Fields not set here keep the defaults of AddInputs.
    in.eventPrepEnabled = false;
    in.filesToolTip = u"Text, PDF…"_s;
    return in;
}

} // namespace

TEST(ContextToolbarMenusTest, withNothingConnectedOnlyTheLocalPicksAndALinkSharedSheetAreOffered)
{
    const AddMenu menu = addMenu(nothingConnected());
    EXPECT_TRUE(menu.enabled);
    EXPECT_EQ(titles(menu),
        (QStringList { u"Files — PDF, Word, Excel, PowerPoint…"_s, u"Folder…"_s, u"Google Doc…"_s, u"Google Sheet…"_s,
            u"Google Slides…"_s, u"Google Form…"_s, u"OneDrive file…"_s, u"OneNote page…"_s, u"Notion page…"_s,
            u"Connect an app…"_s }));
    // Sources without access stay listed but disabled, so the enabled titles are gathered
    // separately. Google Sheet is enabled without any scope, unlike the other Google entries.
    QStringList enabled;
    for (const Entry &entry : menu.entries)
        if (entry.enabled)
            enabled.append(entry.title);
    EXPECT_EQ(enabled,
        (QStringList {
            u"Files — PDF, Word, Excel, PowerPoint…"_s, u"Folder…"_s, u"Google Sheet…"_s, u"Connect an app…"_s }));
    EXPECT_EQ(menu.entries.first().toolTip, u"Text, PDF…"_s);
    // The disabled entries carry no tooltip here; only the files entry passes on the text given in
    // the inputs.
    for (const Entry &entry : menu.entries.mid(1))
        EXPECT_TRUE(entry.toolTip.isEmpty()) << entry.title.toStdString();
    EXPECT_EQ(entryTitled(menu, u"Google Form…"_s).symbol, u"list.bullet.clipboard"_s);
    EXPECT_EQ(entryTitled(menu, u"OneNote page…"_s).kind, SourceKind::oneNote);
}

TEST(ContextToolbarMenusTest, eachScopeEnablesItsOwnEntry)
{
    // The pointer to member lets each row switch on a single flag of a fresh AddInputs, so an
    // entry enabled by the wrong flag shows up.
    struct Case
    {
        const char *name;
        bool AddInputs::*flag;
        const char16_t *title;
    };
    const Case cases[] = {
        { "docs", &AddInputs::googleHasDocsScope, u"Google Doc…" },
        { "slides", &AddInputs::googleHasSlidesScope, u"Google Slides…" },
        { "forms", &AddInputs::googleHasFormsScope, u"Google Form…" },
        { "onedrive", &AddInputs::microsoftHasFilesScope, u"OneDrive file…" },
        { "onenote", &AddInputs::microsoftHasOneNoteScope, u"OneNote page…" },
        { "notion authorised but not connected", &AddInputs::notionPreferred, u"Notion page…" },
    };
    for (const Case &c : cases) {
        AddInputs in = nothingConnected();
        in.*c.flag = true;
        const AddMenu menu = addMenu(in);
        // The sheet entry is skipped because it is enabled in each case. The comparison works both
        // ways for the other links: with only the docs scope, Google Doc must be enabled and
        // Google Slides must not.
        for (const Entry &entry : menu.entries)
            if (entry.action == Action::link && entry.kind != SourceKind::sheet)
                EXPECT_EQ(entry.enabled, entry.title == QString::fromUtf16(c.title))
                    << c.name << ": " << entry.title.toStdString();
    }
}

TEST(ContextToolbarMenusTest, archiveConnectorsAndTheCalendarGroupFollowWhatIsThere)
{
    AddInputs in = nothingConnected();
    in.hasArchivedChats = true;
    in.connectedServers = { { u"linear"_s, u"Linear"_s, u"checklist"_s }, { u"hubspot"_s, u"HubSpot"_s, u"h"_s } };
    in.firefliesPreferred = true;
    in.googleHasCalendarScope = true;
    in.eventPrepEnabled = true;
    AddMenu menu = addMenu(in);
    // The first nine entries, from Files to Notion, do not change, so the comparison starts at
    // index 9. The archive and the servers come before the connect entry, whose wording changes to
    // "another app" once a server is connected, and the calendar group follows a divider.
    EXPECT_EQ(titles(menu).mid(9),
        (QStringList { u"From my chat archive…"_s, u"From Linear…"_s, u"From HubSpot…"_s, u"Connect another app…"_s,
            u"—"_s, u"Latest Fireflies transcript"_s, u"Calendar agenda"_s, u"Prepare event…"_s }));
    EXPECT_EQ(entryTitled(menu, u"From my chat archive…"_s).identifier, u"context.add.chat-archive"_s);
    EXPECT_EQ(entryTitled(menu, u"From HubSpot…"_s).serverID, u"hubspot"_s);
    EXPECT_EQ(entryTitled(menu, u"From Linear…"_s).symbol, u"checklist"_s);
    EXPECT_EQ(entryTitled(menu, u"Prepare event…"_s).toolTip, u"Prepare context for a calendar event"_s);
    EXPECT_TRUE(entryTitled(menu, u"Prepare event…"_s).enabled);

    // Lines in the call, an enhancement and an agenda read running.
    in.transcriptEmpty = false;
    in.enhancingTranscript = true;
    in.calendarImporting = true;
    menu = addMenu(in);
    EXPECT_FALSE(entryTitled(menu, u"Fireflies + enhance transcript"_s).enabled);
    EXPECT_FALSE(entryTitled(menu, u"Calendar agenda"_s).enabled);
    // Turning the enhancement off first shows that a running Fireflies import disables the entry
    // by itself.
    in.enhancingTranscript = false;
    in.firefliesImporting = true;
    EXPECT_FALSE(entryTitled(addMenu(in), u"Fireflies + enhance transcript"_s).enabled);
}

TEST(ContextToolbarMenusTest, eventPreparationWithoutTheCalendarLeavesALoneDisabledEntryUnderTheDivider)
{
    AddInputs in = nothingConnected();
    in.eventPrepEnabled = true;
    const AddMenu menu = addMenu(in);
    // Ten basic entries fill indexes 0 to 9, so the divider is at 10 and the event entry at 11.
    // The divider appears even though neither Fireflies nor the calendar agenda is offered.
    EXPECT_EQ(titles(menu).mid(10), (QStringList { u"—"_s, u"Prepare event…"_s }));
    const Entry &prepare = menu.entries.last();
    EXPECT_FALSE(prepare.enabled);
    EXPECT_EQ(prepare.toolTip, u"Needs Google Calendar access — enable Calendar and reconnect in Connected Apps."_s);
}

TEST(ContextToolbarMenusTest, theMenuIsDisabledAsAWholeWhileContextIsImported)
{
    AddInputs in = nothingConnected();
    in.contextImporting = true;
    EXPECT_FALSE(addMenu(in).enabled);
}

TEST(ContextToolbarMenusTest, setsAndTheirConfirmations)
{
    EXPECT_EQ(setSubmenuTitle({ QUuid::createUuid(), u"Acme weekly"_s, 3 }), u"Acme weekly · 3"_s);
    EXPECT_FALSE(setsMenu(false, {}).saveEnabled);
    EXPECT_TRUE(setsMenu(false, {}).sets.isEmpty());
    EXPECT_FALSE(applyAsksFirst(false));
    EXPECT_TRUE(applyAsksFirst(true));
    EXPECT_EQ(replaceTitle(u"Acme"_s), u"Replace this call's context with “Acme”?"_s);
    // An empty name is not replaced by a placeholder; the quotes simply stay empty.
    EXPECT_EQ(replaceTitle(QString()), u"Replace this call's context with “”?"_s);
    EXPECT_EQ(deleteTitle(u"Acme"_s), u"Delete the set “Acme”?"_s);

    // A set that no meeting uses gets this text alone. One meeting adds a singular sentence with
    // "its context", and two add a counted plural with "their context".
    const QString base = u"The files and notes saved in this set are removed. This cannot be undone."_s;
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(0), base);
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(1),
        base + u" One prepared meeting uses this set and will lose its context."_s);
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(2),
        base + u" 2 prepared meetings use this set and will lose their context."_s);
}

TEST(ContextToolbarMenusTest, sourceKindsRoundTripTheirRawValues)
{
    // The optional is dereferenced unchecked, so each number from 0 to 6 must name a kind. A
    // change in the number of kinds means adjusting this bound and the rejected value 7 below.
    for (int raw = 0; raw < 7; ++raw)
        EXPECT_EQ(ContextSourceKinds::rawValue(*ContextSourceKinds::kindFromRawValue(raw)), raw);
    EXPECT_EQ(ContextSourceKinds::kindFromRawValue(0), SourceKind::doc);
    EXPECT_EQ(ContextSourceKinds::kindFromRawValue(6), SourceKind::notion);
    EXPECT_FALSE(ContextSourceKinds::kindFromRawValue(7));
    EXPECT_FALSE(ContextSourceKinds::kindFromRawValue(-1));
}

TEST(ContextToolbarMenusTest, folderSubtitlesAndImporterFailures)
{
    EXPECT_EQ(ContextPanelText::folderSubtitle(1, 0), u"1 file"_s);
    // Zero files takes the plural, while a zero count of skipped files drops the "left out" part
    // entirely.
    EXPECT_EQ(ContextPanelText::folderSubtitle(0, 0), u"0 files"_s);
    EXPECT_EQ(ContextPanelText::folderSubtitle(12, 3), u"12 files · 3 left out"_s);
    EXPECT_EQ(ContextPanelText::importerFailure(true, u"gone"_s), u"Could not attach folder: gone"_s);
    EXPECT_EQ(ContextPanelText::importerFailure(false, u"gone"_s), u"Import failed: gone"_s);
}

} // namespace VELMORA_UNITY_ID
