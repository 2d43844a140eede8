#pragma once

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace velmora {

// Gives a sheet its fixed width and the height its wrapping content takes at that width.
inline void fitSheetToWidth(QWidget *sheet, int width)
{
    sheet->setFixedWidth(width);
    QLayout *layout = sheet->layout();
    if (!layout)
        return;
    layout->activate();
    const int height
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    sheet->setFixedHeight(std::max(height, layout->totalMinimumSize().height()));
}

} // namespace velmora
