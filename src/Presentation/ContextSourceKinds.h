#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The kinds of linked document the context panel attaches by pasting a link (Google documents can
// also be picked in Google's own picker). Identified by its raw value, as a sheet's identity.
enum class SourceKind {
    doc = 0,
    sheet = 1,
    slides = 2,
    form = 3,
    oneDrive = 4,
    oneNote = 5,
    notion = 6,
};

// The two local picks of the context panel: files, or one folder.
enum class SourceImporterMode {
    files,
    folder,
};

// What the add-source menu and the source link sheet show and use of each kind and mode.
namespace ContextSourceKinds {

int rawValue(SourceKind kind);
// None outside 0 to 6.
std::optional<SourceKind> kindFromRawValue(int raw);

// Every kind, in raw-value order.
inline constexpr SourceKind allKinds[] = { SourceKind::doc, SourceKind::sheet, SourceKind::slides, SourceKind::form,
    SourceKind::oneDrive, SourceKind::oneNote, SourceKind::notion };

// "Google Doc", "OneNote page", ...
QString noun(SourceKind kind);
// The add-source menu's entry: the noun and "…".
QString menuLabel(SourceKind kind);
QString symbol(SourceKind kind);
// The link field's placeholder: the shape of a link on the service's own host.
QString linkPlaceholder(SourceKind kind);
// The four Google kinds: Google's own picker is offered beside the link.
bool isGoogle(SourceKind kind);
// The menu entry is disabled while the kind's access is missing; every kind but sheets (a
// link-shared sheet reads without a grant).
bool menuNeedsAccess(SourceKind kind);
// "Attach a " followed by the noun.
QString sheetTitle(SourceKind kind);
QString sheetExplanation(SourceKind kind);
// The note the sheet shows while the kind's access is missing.
QString accessNote(SourceKind kind);
// The sheets note is a hint, not a warning: drawn in the tertiary ink.
bool accessNoteIsHint(SourceKind kind);
QString chooseFromDriveTitle();
QString chooseFromDriveTooltip();

QString menuLabel(SourceImporterMode mode);
QString symbol(SourceImporterMode mode);
bool allowsMultipleSelection(SourceImporterMode mode);
// What the store's error line begins with when the pick fails.
QString failurePrefix(SourceImporterMode mode);

} // namespace ContextSourceKinds

} // namespace velmora
