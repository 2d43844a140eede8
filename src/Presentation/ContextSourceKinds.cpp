#include "Presentation/ContextSourceKinds.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velmora::ContextSourceKinds {

namespace {

struct Labels
{
    const char16_t *menuLabel;
    const char16_t *symbol;
};

// By raw value.
constexpr std::array<Labels, 7> labels { {
    { u"Google Doc…", u"doc.richtext" },
    { u"Google Sheet…", u"tablecells" },
    { u"Google Slides…", u"rectangle.on.rectangle" },
    { u"Google Form…", u"list.bullet.clipboard" },
    { u"OneDrive file…", u"externaldrive.badge.icloud" },
    { u"OneNote page…", u"note" },
    { u"Notion page…", u"note.text" },
} };

} // namespace

int rawValue(SourceKind kind)
{
    return int(kind);
}

std::optional<SourceKind> kindFromRawValue(int raw)
{
    if (raw < 0 || raw >= int(std::size(allKinds)))
        return std::nullopt;
    return allKinds[raw];
}

QString menuLabel(SourceKind kind)
{
    return QString::fromUtf16(labels[std::size_t(rawValue(kind))].menuLabel);
}

QString symbol(SourceKind kind)
{
    return QString::fromUtf16(labels[std::size_t(rawValue(kind))].symbol);
}

} // namespace velmora::ContextSourceKinds
