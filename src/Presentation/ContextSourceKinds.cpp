/*
 * Answers what the attach menu and its sheet show for each kind of source, and how the two file
 * importer modes behave. The wording sits in two constant tables, and the public functions are
 * mostly lookups through the row() overloads, which turn a kind or mode into its table row. Kinds
 * are found by position, so the order of the enumerators and of the table must stay the same.
 * Link-shared sheets are the exception that several functions single out.
 */
#include "ContextSourceKinds.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace velmora::ContextSourceKinds {

namespace {

// One kind's texts, held as UTF-16 literals so that the table can be constexpr; the accessors make
// a QString on each call.
struct KindRow
{
    SourceKind kind;
    const char16_t *noun;
    const char16_t *symbol;
    const char16_t *placeholder;
    const char16_t *accessNote;
};

// In raw-value order.
constexpr KindRow kindRows[] = {
    { SourceKind::doc, u"Google Doc", u"doc.richtext", u"https://docs.google.com/document/d/…",
        u"Connect Google (Settings) with Docs access first." },
    { SourceKind::sheet, u"Google Sheet", u"tablecells", u"https://docs.google.com/spreadsheets/d/…",
        u"Link-shared sheets work without connecting Google. Private sheets need Google connected in Settings." },
    { SourceKind::slides, u"Google Slides", u"rectangle.on.rectangle", u"https://docs.google.com/presentation/d/…",
        u"Connect Google (Settings) with Slides access first." },
    { SourceKind::form, u"Google Form", u"list.bullet.clipboard", u"https://docs.google.com/forms/d/…",
        u"Connect Google (Settings) with Forms access first." },
    { SourceKind::oneDrive, u"OneDrive file", u"externaldrive.badge.icloud",
        u"https://…-my.sharepoint.com/personal/… or https://1drv.ms/…",
        u"Connect Microsoft 365 (Settings) with OneDrive files enabled first." },
    { SourceKind::oneNote, u"OneNote page", u"note", u"OneNote page id, or …/pages/<id>",
        u"Connect Microsoft 365 (Settings) with OneNote enabled first." },
    { SourceKind::notion, u"Notion page", u"note.text", u"https://www.notion.so/…",
        u"Connect Notion first: Settings → Connected apps (one click, no keys)." },
};
// Stops the build when a kind is added to one list but not the other. It compares lengths only, so
// the order remains the editor's duty.
static_assert(std::size(kindRows) == std::size(allKinds));

const KindRow &row(SourceKind kind)
{
    // Indexes without a range check, so the kind must be a real enumerator; integers from outside
    // go through kindFromRawValue() first.
    return kindRows[rawValue(kind)];
}

struct ModeRow
{
    const char16_t *label;
    const char16_t *symbol;
    bool multiple;
    const char16_t *failurePrefix;
};

// Files come first and the folder second, as row() below expects.
constexpr ModeRow modeRows[] = {
    { u"Files — PDF, Word, Excel, PowerPoint…", u"paperclip", true, u"Import failed: " },
    { u"Folder…", u"folder.badge.plus", false, u"Could not attach folder: " },
};

const ModeRow &row(SourceImporterMode mode)
{
    return modeRows[mode == SourceImporterMode::files ? 0 : 1];
}

} // namespace

int rawValue(SourceKind kind)
{
    return int(kind);
}

std::optional<SourceKind> kindFromRawValue(int raw)
{
    // The table's length sets the valid range: with seven rows, 0 to 6 give a kind, while -1 and 7
    // give none.
    if (raw < 0 || raw >= int(std::size(kindRows)))
        return std::nullopt;
    return kindRows[raw].kind;
}

QString noun(SourceKind kind)
{
    return QString::fromUtf16(row(kind).noun);
}

QString menuLabel(SourceKind kind)
{
    // The noun is reused for the menu and the sheet title: "Notion page" becomes "Notion page…"
    // here and "Attach a Notion page" there.
    return noun(kind) + u"…"_s;
}

QString symbol(SourceKind kind)
{
    return QString::fromUtf16(row(kind).symbol);
}

QString linkPlaceholder(SourceKind kind)
{
    return QString::fromUtf16(row(kind).placeholder);
}

bool isGoogle(SourceKind kind)
{
    // Relies on the Google kinds having the lowest raw values, with form as the last of them. A
    // kind placed before form would count as Google and get the picker text.
    return rawValue(kind) <= rawValue(SourceKind::form);
}

bool menuNeedsAccess(SourceKind kind)
{
    // Sheets are left out because link-shared ones can be read without a connected account.
    return kind != SourceKind::sheet;
}

QString sheetTitle(SourceKind kind)
{
    // The article is fixed, so a new noun has to read well after "a".
    return u"Attach a "_s + noun(kind);
}

QString sheetExplanation(SourceKind kind)
{
    return isGoogle(kind) ? u"Choose the file in Google's picker, or paste its link to jump straight to it."_s
                          : u"Paste the link. Its text is added as a context source."_s;
}

QString accessNote(SourceKind kind)
{
    return QString::fromUtf16(row(kind).accessNote);
}

bool accessNoteIsHint(SourceKind kind)
{
    // For sheets the note is advice about private files, not a condition for going on; this is the
    // exact opposite of menuNeedsAccess().
    return kind == SourceKind::sheet;
}

QString chooseFromDriveTitle()
{
    return u"Choose from Drive…"_s;
}

QString chooseFromDriveTooltip()
{
    return u"Pick the file in Google's own picker. Brindove then reads only what you choose."_s;
}

QString menuLabel(SourceImporterMode mode)
{
    return QString::fromUtf16(row(mode).label);
}

QString symbol(SourceImporterMode mode)
{
    return QString::fromUtf16(row(mode).symbol);
}

bool allowsMultipleSelection(SourceImporterMode mode)
{
    // Several files can be picked at once, but only one folder.
    return row(mode).multiple;
}

QString failurePrefix(SourceImporterMode mode)
{
    // The prefix ends in a colon and a space, so the reason can be appended directly.
    return QString::fromUtf16(row(mode).failurePrefix);
}

} // namespace velmora::ContextSourceKinds
