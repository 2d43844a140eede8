/*
 * Pins the fixed texts, symbols and yes/no rules that the context panel shows for its sources,
 * sets and links. The functions are called directly with plain values, with no store or facade, so
 * each expectation depends only on its arguments. The wording is compared character by character,
 * so changing a text in the code means changing it here too.
 */
#include "Presentation/ContextPanelCopy.h"
#include "Presentation/ContextSourceKinds.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(ContextSourceKinds, rawValuesNameTheKindsInOrderAndNothingOutside)
{
    // The position in this array is the expected raw value, and the loop checks it in both
    // directions. Inserting or reordering kinds shifts these numbers and fails the test.
    const SourceKind order[] = { SourceKind::doc, SourceKind::sheet, SourceKind::slides, SourceKind::form,
        SourceKind::oneDrive, SourceKind::oneNote, SourceKind::notion };
    for (int raw = 0; raw < 7; ++raw) {
        EXPECT_EQ(ContextSourceKinds::kindFromRawValue(raw), order[raw]) << raw;
        EXPECT_EQ(ContextSourceKinds::rawValue(order[raw]), raw);
    }
    // 7 is the first value past the last kind and -1 the one before the first. Both give nullopt
    // rather than the nearest kind.
    EXPECT_EQ(ContextSourceKinds::kindFromRawValue(7), std::nullopt);
    EXPECT_EQ(ContextSourceKinds::kindFromRawValue(-1), std::nullopt);
}

// The table covers the seven kinds, so texts that were swapped between two of them are noticed. A
// new kind needs a row here as well as a place in the order above.
TEST(ContextSourceKinds, eachKindShowsItsOwnTextsAndOffersThePickerOnlyForGoogle)
{
    struct Row
    {
        SourceKind kind;
        QString menu;
        QString symbol;
        bool google;
        // Separate from being a Google kind: sheets are the one row with false, because a
        // link-shared sheet can be read without a connected account.
        bool needsAccess;
        QString note;
    };
    const Row rows[] = {
        { SourceKind::doc, u"Google Doc…"_s, u"doc.richtext"_s, true, true,
            u"Connect Google (Settings) with Docs access first."_s },
        { SourceKind::sheet, u"Google Sheet…"_s, u"tablecells"_s, true, false,
            u"Link-shared sheets work without connecting Google. Private sheets need Google connected in Settings."_s },
        { SourceKind::slides, u"Google Slides…"_s, u"rectangle.on.rectangle"_s, true, true,
            u"Connect Google (Settings) with Slides access first."_s },
        { SourceKind::form, u"Google Form…"_s, u"list.bullet.clipboard"_s, true, true,
            u"Connect Google (Settings) with Forms access first."_s },
        { SourceKind::oneDrive, u"OneDrive file…"_s, u"externaldrive.badge.icloud"_s, false, true,
            u"Connect Microsoft 365 (Settings) with OneDrive files enabled first."_s },
        { SourceKind::oneNote, u"OneNote page…"_s, u"note"_s, false, true,
            u"Connect Microsoft 365 (Settings) with OneNote enabled first."_s },
        { SourceKind::notion, u"Notion page…"_s, u"note.text"_s, false, true,
            u"Connect Notion first: Settings → Connected apps (one click, no keys)."_s },
    };
    for (const Row &row : rows) {
        // Drops the closing ellipsis, a single character, to get the noun for the title: "Google
        // Doc…" becomes "Attach a Google Doc".
        const QString noun = row.menu.chopped(1);
        EXPECT_EQ(ContextSourceKinds::menuLabel(row.kind), row.menu);
        EXPECT_EQ(ContextSourceKinds::sheetTitle(row.kind), u"Attach a "_s + noun);
        EXPECT_EQ(ContextSourceKinds::symbol(row.kind), row.symbol);
        EXPECT_EQ(ContextSourceKinds::isGoogle(row.kind), row.google) << qPrintable(row.menu);
        EXPECT_EQ(ContextSourceKinds::menuNeedsAccess(row.kind), row.needsAccess) << qPrintable(row.menu);
        EXPECT_EQ(ContextSourceKinds::accessNote(row.kind), row.note);
        // For sheets the note is only a hint, since attaching can work without access; for the
        // other kinds it states something that must be done first.
        EXPECT_EQ(ContextSourceKinds::accessNoteIsHint(row.kind), row.kind == SourceKind::sheet);
        EXPECT_EQ(ContextSourceKinds::sheetExplanation(row.kind),
            row.google ? u"Choose the file in Google's picker, or paste its link to jump straight to it."_s
                       : u"Paste the link. Its text is added as a context source."_s);
    }
    EXPECT_EQ(ContextSourceKinds::linkPlaceholder(SourceKind::oneNote), u"OneNote page id, or …/pages/<id>"_s);
    EXPECT_TRUE(ContextSourceKinds::linkPlaceholder(SourceKind::slides).contains(u"/presentation/d/"_s));

    // The same function names are overloaded for the importer modes, files and folder. Several
    // files can be picked at once, but only one folder.
    EXPECT_EQ(ContextSourceKinds::menuLabel(SourceImporterMode::files), u"Files — PDF, Word, Excel, PowerPoint…"_s);
    EXPECT_TRUE(ContextSourceKinds::allowsMultipleSelection(SourceImporterMode::files));
    EXPECT_EQ(ContextSourceKinds::failurePrefix(SourceImporterMode::files), u"Import failed: "_s);
    EXPECT_EQ(ContextSourceKinds::menuLabel(SourceImporterMode::folder), u"Folder…"_s);
    EXPECT_EQ(ContextSourceKinds::symbol(SourceImporterMode::folder), u"folder.badge.plus"_s);
    EXPECT_FALSE(ContextSourceKinds::allowsMultipleSelection(SourceImporterMode::folder));
    EXPECT_EQ(ContextSourceKinds::failurePrefix(SourceImporterMode::folder), u"Could not attach folder: "_s);
}

// An unused set gets the base warning alone, and 1 has its own singular sentence. From 2 on the
// number is put into the plural one, so 12 reads "12 prepared meetings use this set".
TEST(ContextPanelCopy, theDeleteWarningNamesThePreparedMeetings)
{
    const QString base = u"The files and notes saved in this set are removed. This cannot be undone."_s;
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(0), base);
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(1),
        base + u" One prepared meeting uses this set and will lose its context."_s);
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(2),
        base + u" 2 prepared meetings use this set and will lose their context."_s);
    EXPECT_EQ(ContextPanelCopy::deleteSetWarning(12),
        base + u" 12 prepared meetings use this set and will lose their context."_s);
}

TEST(ContextPanelCopy, blankNamesAndLinksAreNotOffered)
{
    // Blank goes beyond ASCII: the last sample is a no-break space followed by a line separator,
    // and the first is a null string.
    for (const QString &blank : { QString(), u"   "_s, u"\n\t "_s, u"\u00A0\u2028"_s }) {
        EXPECT_FALSE(ContextPanelCopy::canSaveSet(blank));
        EXPECT_FALSE(ContextPanelCopy::canAddLink(blank));
    }
    // Blanks around a name don't matter as long as something is left between them, and a link
    // needs just one visible character. Whether the link is well formed is not part of this check.
    EXPECT_TRUE(ContextPanelCopy::canSaveSet(u"  Acme  "_s));
    EXPECT_TRUE(ContextPanelCopy::canAddLink(u"x"_s));
    // Only a saved set has the stack symbol; meeting documents and earlier files share the plain
    // document.
    EXPECT_EQ(ContextPanelCopy::suggestionSymbol(ContextSuggestionEngine::Kind::contextSet), u"square.stack.3d.up"_s);
    EXPECT_EQ(ContextPanelCopy::suggestionSymbol(ContextSuggestionEngine::Kind::meetingDocument), u"doc.text"_s);
    EXPECT_EQ(ContextPanelCopy::suggestionSymbol(ContextSuggestionEngine::Kind::priorFile), u"doc.text"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
