#pragma once

#include <array>
#include <optional>
#include <utility>

namespace velmora {

// The linked documents the context panel attaches by a pasted link (or, for Google's, a pick in
// Google's picker). Raw values are the kinds' stable numbers.
enum class SourceKind {
    doc = 0,
    sheet = 1,
    slides = 2,
    form = 3,
    oneDrive = 4,
    oneNote = 5,
    notion = 6,
};

inline constexpr std::array<SourceKind, 7> allSourceKinds { SourceKind::doc, SourceKind::sheet, SourceKind::slides,
    SourceKind::form, SourceKind::oneDrive, SourceKind::oneNote, SourceKind::notion };

inline constexpr int rawValue(SourceKind kind)
{
    return int(kind);
}

// None outside 0 to 6.
inline constexpr std::optional<SourceKind> sourceKindFromRawValue(int raw)
{
    if (raw < 0 || raw >= int(allSourceKinds.size()))
        return std::nullopt;
    return allSourceKinds[std::size_t(raw)];
}

// The two local picks of the context panel: files, or one folder.
enum class SourceImporterMode {
    files,
    folder,
};

} // namespace velmora
