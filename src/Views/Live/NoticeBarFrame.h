#pragma once

#include "DesignSystem/Theme.h"

class QHBoxLayout;
class QWidget;

namespace velmora {

class SymbolView;
class ThemedLabel;

// The frame the window's notice bars share: inside `bar`, padded Space.xl at the sides and Space.s
// on top, a card in `Theme::sheet` at most 560 wide outlined in `outline` at 45 %, holding a row of
// the symbol, the wrapping notice text and a spacer; the bar appends its buttons to `row`.
struct NoticeBarFrame
{
    QWidget *card = nullptr;
    SymbolView *symbol = nullptr;
    ThemedLabel *message = nullptr;
    QHBoxLayout *row = nullptr;

    static NoticeBarFrame build(QWidget *bar, DynamicColor symbolColor, DynamicColor outline);
};

} // namespace velmora
