/*
 * Builds real settings widgets, lays them out, then measures their geometry or grabs their pixels.
 * A test shows its top-level widget with WA_DontShowOnScreen set, so polish and layout run without
 * a window appearing, and calls settleRows before it reads any result. Expected colours are
 * resolved from the theme for the row under test, so none is written out here.
 */
#include "Views/SettingsRows.h"

#include "DesignSystem/Theme.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Lets pending layout and polish events run, with a second pass for whatever the first one queued.
// Geometry read earlier could still be the widgets' initial sizes.
void settleRows()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(SettingsSection, aLongCaptionWrapsInsideTheSectionAndShowsInFull)
{
    SettingsPage page;
    const QString caption = u"Brindove keeps these settings on this computer. They apply to every call from the next "
                            u"one on, and nothing of them leaves the machine. Change them at any time; a running "
                            u"call keeps the settings it started with until it ends."_s;
    auto *section = new SettingsSection(u"Privacy"_s, caption);
    section->addRow(new SettingsRow(new SettingLabel(u"Redact names"_s, u"shield"_s), nullptr));
    page.addSection(section);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    settleRows();

    ThemedLabel *label = section->captionLabel();
    EXPECT_EQ(label->text(), caption) << "the caption is never cut";
    EXPECT_TRUE(label->wordWrap());
    // right() is left + width - 1, so in a section 480 px wide the label may reach x 479.
    EXPECT_LE(label->geometry().right(), section->width() - 1) << "inside the section's width";
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "tall enough for every line";
    // Guards the check above, which a caption on a single line would also pass.
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "several lines, not one elided";
    EXPECT_EQ(page.size(), QSize(520, 620));
}

TEST(SettingLabel, titlesStartAtOnePlaceWhateverTheSymbolsWidth)
{
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    auto *narrow = new SettingLabel(u"Language"_s, u"textformat"_s);
    auto *wide = new SettingLabel(u"Speakers"_s, u"person.2.wave.2"_s);
    layout->addWidget(new SettingsRow(narrow, nullptr));
    layout->addWidget(new SettingsRow(wide, nullptr));
    column.setAttribute(Qt::WA_DontShowOnScreen);
    column.show();
    settleRows();

    // mapTo needs column to be an ancestor of the title, which it is once the layout has taken the
    // rows.
    const auto titleStart = [&column](SettingLabel *label) {
        auto *title = label->findChild<ThemedLabel *>();
        return title->mapTo(&column, QPoint(0, 0)).x();
    };
    EXPECT_EQ(titleStart(narrow), titleStart(wide));
    auto *symbol = narrow->findChild<SymbolView *>();
    EXPECT_EQ(symbol->width(), 16) << "every symbol sits in a 16 px frame";
    // The 16 px frame plus an 8 px gap: a symbol at x 20 puts its title at x 44.
    EXPECT_EQ(titleStart(narrow) - symbol->mapTo(&column, QPoint(0, 0)).x(), 16 + 8);
}

TEST(SettingsRow, aRowWithOnlyALabelStillDrawsTheWholeCard)
{
    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *row = new SettingsRow(new SettingLabel(u"Reminders"_s, u"bell"_s), nullptr);
    layout->addWidget(row);
    holder.resize(400, 60);
    holder.setAttribute(Qt::WA_DontShowOnScreen);
    holder.show();
    settleRows();

    const QMargins insets = row->row()->contentsMargins();
    EXPECT_EQ(insets, QMargins(12, 8, 12, 8));
    // The sample points below come from the image's own size, so they stay on the card if the grab
    // has more than one pixel per unit.
    const QImage card = row->grab().toImage();
    const int middle = card.height() / 2;
    const QColor surface = Theme::surface.resolve(row);
    const QColor line = Theme::hairline.resolve(row);
    // The hairline is translucent: over the fill it shows as their blend.
    const auto blended = [&](int channel(const QColor &)) {
        // A surface channel of 200 under a line channel of 0 at alpha 0.1 gives 200 * 0.9 + 0 =
        // 180.
        return qRound(channel(surface) * (1 - line.alphaF()) + channel(line) * line.alphaF());
    };
    const QColor border(blended([](const QColor &c) { return c.red(); }),
        blended([](const QColor &c) { return c.green(); }), blended([](const QColor &c) { return c.blue(); }));
    // Leaves room for rounding in the painting: 120 and 123 match, 120 and 124 do not.
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    };
    // Six pixels in lies within the 12 px right inset, clear of both the border and the row's
    // content.
    EXPECT_EQ(card.pixelColor(card.width() - 6, middle).rgb(), surface.rgb()) << "the fill";
    for (const int x : { 0, card.width() - 1 }) {
        EXPECT_TRUE(near(card.pixelColor(x, middle), border))
            << "the border, inside the card's edge, at x " << x << ": "
            << card.pixelColor(x, middle).name().toStdString() << " for " << border.name().toStdString();
    }
    EXPECT_TRUE(near(card.pixelColor(card.width() / 2, 0), border)) << "along the top too";
}

} // namespace

} // namespace VELMORA_UNITY_ID
