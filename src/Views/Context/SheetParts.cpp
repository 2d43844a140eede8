/*
 * Builds the two pieces the context sheets share; both functions return a widget owned by the
 * parent passed in, so a caller only has to place it in a layout.
 */
#include "Views/Context/SheetParts.h"

#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>

namespace velmora {

QWidget *sheetTitleRow(const QString &symbol, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SymbolView(symbol, 18, Theme::ink, row), 0, Qt::AlignVCenter);
    auto *label = new ThemedLabel(title, Typo::title, Theme::ink, row);
    // The label takes all the stretch, so the symbol keeps its own width at the left edge.
    layout->addWidget(label, 1);
    return row;
}

ThemedLabel *sheetWrappingLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace velmora
