#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QString>

class QWidget;

namespace velmora {

class ThemedLabel;

// The pieces the context panel's sheets share: the height of their one-line fields, the title
// as a symbol beside the sheet's name, and a wrapping plain-text line.
inline constexpr int sheetFieldHeight = 40;
QWidget *sheetTitleRow(const QString &symbol, const QString &title, QWidget *parent);
ThemedLabel *sheetWrappingLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent);

} // namespace velmora
