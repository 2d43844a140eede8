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

// What the add-source menu shows of each kind.
namespace ContextSourceKinds {

int rawValue(SourceKind kind);
// None outside 0 to 6.
std::optional<SourceKind> kindFromRawValue(int raw);

// Every kind, in raw-value order.
inline constexpr SourceKind allKinds[] = { SourceKind::doc, SourceKind::sheet, SourceKind::slides, SourceKind::form,
    SourceKind::oneDrive, SourceKind::oneNote, SourceKind::notion };

// The add-source menu's entry: the noun and "…".
QString menuLabel(SourceKind kind);
QString symbol(SourceKind kind);

} // namespace ContextSourceKinds

} // namespace velmora
