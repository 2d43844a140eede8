#include "DesignSystem/DesignStyle.h"
#include "DesignSystem/ColorScheme.h"
#include "DesignSystem/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

double luminance(const QColor &color)
{
    const auto channel
        = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The strongest contrast against `against` of any pixel of `image` in `area`.
double strongest(const QImage &image, const QRect &area, const QColor &against)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), against));
    return best;
}

// Check boxes and radio buttons are Qt's own under the app's style, on a sheet as the sheets
// show them: in both schemes the frame of an unchecked one stands out from the sheet (at least
// the 3:1 asked of a control's edge), and a checked one shows its mark against its fill.
TEST(DesignStyle, checkAndRadioIndicatorsStandOutFromTheSheetInBothSchemes)
{
    QApplication::setStyle(new DesignStyle);
    for (const ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        for (const bool radio : { false, true }) {
            for (const bool checked : { false, true }) {
                SCOPED_TRACE((scheme == ColorScheme::dark ? "dark " : "light ") + std::string(radio ? "radio" : "box")
                    + (checked ? " checked" : ""));
                QWidget window;
                setWindowColorScheme(&window, &scheme);
                auto *sheet = new QWidget(&window);
                sheet->setAutoFillBackground(true);
                QPalette sheetPalette = sheet->palette();
                const QColor sheetColor = Theme::sheet.resolve(scheme);
                sheetPalette.setColor(QPalette::Window, sheetColor);
                sheet->setPalette(sheetPalette);
                QAbstractButton *button = radio ? static_cast<QAbstractButton *>(new QRadioButton(u"Option"_s))
                                                : new QCheckBox(u"Option"_s);
                (new QVBoxLayout(sheet))->addWidget(button);
                button->setChecked(checked);
                sheet->resize(200, 60);
                window.resize(200, 60);
                window.setAttribute(Qt::WA_DontShowOnScreen);
                window.show();
                const QImage image = window.grab().toImage();

                QStyleOptionButton option;
                option.initFrom(button);
                const QRect indicator
                    = button->style()
                          ->subElementRect(
                              radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button)
                          .translated(button->mapTo(&window, QPoint()));
                ASSERT_GE(indicator.width(), 10);
                const int middle = indicator.center().y();
                // The frame's left edge, where it crosses the middle row.
                const QRect edge(indicator.left(), middle - 1, 2, 3);
                EXPECT_GE(strongest(image, edge, sheetColor), 3.0);
                const QRect inside = indicator.adjusted(3, 3, -3, -3);
                const double mark = strongest(image, inside, Theme::surface.resolve(scheme));
                if (checked)
                    EXPECT_GE(mark, 3.0);
                else
                    EXPECT_LT(mark, 1.2) << "an unchecked one is empty inside";
            }
        }
    }
    QApplication::setStyle(u"Fusion"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
