#pragma once

#include <QIcon>

#include <span>

class QColor;
class QPixmap;

namespace velmora::Icons {

// One system symbol the views name, and where its picture comes from: a freedesktop icon name
// looked up in the desktop's theme (Adwaita behind it), or a picture of our own.
struct Mapping
{
    const char *symbol;
    const char *themeName; // null when only our own picture fits
    const char *own; // the file under the icon resources, or null
};

std::span<const Mapping> table();

// The picture of a system symbol; a null icon for a symbol the table does not know.
QIcon icon(QStringView symbol);

// The symbol drawn in one colour, `side` device-independent pixels square: the icon's shape as a
// mask, so icons take the monochrome palette's tokens whatever colours the theme drew them in.
QPixmap tinted(QStringView symbol, int side, const QColor &color, qreal devicePixelRatio);

// Once, before any icon is looked up: the theme that answers where the desktop's has no icon.
void installFallbackTheme();

} // namespace velmora::Icons
