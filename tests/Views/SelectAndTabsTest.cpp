/*
 * Shows two themed controls, a select box and a strip of pill tabs, in small windows and checks
 * what they draw, report and expose to accessibility. Two fixtures build the window and the
 * control; the tests then send hover, mouse and key events and read back pixels, signals or
 * accessible properties. Colours are read from a grab of the widget, so they depend on the scheme
 * set on the window and on whether a hover change is animated. The reduced motion setting is
 * shared by the whole process, so a test that turns it on turns it off again before it ends.
 */
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"

#include "support/RunAsync.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Renders the widget afresh for each call, so the colour is that of this moment, even midway
// through a transition. The point is in image pixels, which match widget coordinates at a device
// pixel ratio of 1.
QColor pixelAt(QWidget &widget, QPoint point)
{
    return widget.grab().toImage().pixelColor(point);
}

// Sends the event directly and leaves the real pointer alone; sendEvent returns only once the
// widget has handled it.
void hover(QWidget *widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// The window is declared first because the select is built as its child, and it deletes the
// select. The selected value is "dark" whatever label is passed in, so the label can vary alone.
struct AppearanceSelect
{
    QWidget window;
    ThemedSelect *select;
    explicit AppearanceSelect(const QString &label = u"Dark"_s)
        : select(new ThemedSelect(u"Appearance"_s, u"dark"_s, label,
            { { u"Auto"_s, u"auto"_s }, { u"Light"_s, u"light"_s }, { u"Dark"_s, u"dark"_s } },
            u"settings.appearance"_s, &window))
    {
        auto *row = new QHBoxLayout(&window);
        row->addWidget(select);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

TEST(ThemedSelect, drawsClosedAndHoveredInTheTokensAndHoverNeverReachesADisabledOne)
{
    AppearanceSelect s;
    const ColorScheme dark = ColorScheme::dark;
    setWindowColorScheme(&s.window, &dark);
    // Three pixels from the left edge and halfway down, where the fill shows and no label text is
    // drawn.
    const QPoint padding(3, s.select->height() / 2);
    EXPECT_EQ(pixelAt(*s.select, padding), QColor(0x1C1D1F));

    // With reduced motion the hover colour must be there on the very next grab.
    Motion::setReduceMotion(true);
    hover(s.select, true);
    EXPECT_EQ(pixelAt(*s.select, padding), QColor(0x232426)) << "reduce motion: at once";
    hover(s.select, false);
    Motion::setReduceMotion(false);

    // With motion on, the colour arrives over time, so this waits for it instead of reading once.
    hover(s.select, true);
    ASSERT_TRUE(test::waitUntil([&] { return pixelAt(*s.select, padding) == QColor(0x232426); }));
    hover(s.select, false);

    s.select->setEnabled(false);
    // Qt still delivers enter events to a disabled widget, so the select itself has to keep its
    // resting colour.
    hover(s.select, true);
    Motion::setReduceMotion(true);
    EXPECT_EQ(pixelAt(*s.select, padding), QColor(0x1C1D1F));
    Motion::setReduceMotion(false);
    s.select->openMenu();
    EXPECT_EQ(s.select->menu(), nullptr) << "a disabled select opens no menu";
}

TEST(ThemedSelect, staysItsWidthWhateverTheLabel)
{
    AppearanceSelect shortLabel(u"A"_s);
    AppearanceSelect longLabel(u"A label far longer than the box could ever show on a single line"_s);
    EXPECT_EQ(shortLabel.select->width(), 280);
    EXPECT_EQ(longLabel.select->width(), 280);
    EXPECT_GE(longLabel.select->height(), 30);
    // The box does not grow for a long label, so the tooltip is where the whole of it can be read.
    EXPECT_EQ(longLabel.select->toolTip(), longLabel.select->selectedLabel());
}

TEST(ThemedSelect, opensFromTheKeyboardChecksTheCurrentOptionAndReportsAPick)
{
    AppearanceSelect s;
    s.select->setFocus(Qt::TabFocusReason);
    QSignalSpy picked(s.select, &ThemedSelect::selectionChanged);
    QStringList checked;
    // Queued before the key goes out, so that it runs from the event loop that turns while the
    // menu is open. The expectations after keyClick rely on the pick being done by then.
    QTimer::singleShot(0, [&] {
        QMenu *menu = s.select->menu();
        ASSERT_NE(menu, nullptr);
        for (QAction *action : menu->actions()) {
            if (action->isChecked())
                checked << action->text();
        }
        // Index 1 is Light, one away from the checked Dark, so the pick is a real change.
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(s.select, Qt::Key_Space);
    EXPECT_EQ(checked, QStringList { u"Dark"_s });
    ASSERT_EQ(picked.size(), 1);
    // The signal carries the option's value, "light", and not its label.
    EXPECT_EQ(picked.at(0).at(0).toString(), u"light"_s);

    // Escape closes the second menu, so the count stays at one and the earlier pick stands.
    QTimer::singleShot(0, [&] { QTest::keyClick(s.select->menu(), Qt::Key_Escape); });
    QTest::keyClick(s.select, Qt::Key_Down);
    EXPECT_EQ(picked.size(), 1) << "a dismissed menu picks nothing";
    EXPECT_EQ(s.select->selection().toString(), u"light"_s);
}

TEST(ThemedSelect, isOneAccessibleElementWithTheTitleAndTheShownChoice)
{
    AppearanceSelect s;
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(s.select);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ComboBox);
    EXPECT_EQ(element->text(QAccessible::Name), u"Appearance"_s);
    EXPECT_EQ(element->text(QAccessible::Value), u"Dark"_s);
    // No children are exposed, so a screen reader meets one combo box and not its inner parts.
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(s.select->objectName(), u"settings.appearance"_s);
}

// The strip gets plain values plus functions that turn each one into a title, an optional symbol
// and an object name. Leaving the symbol function out gives pills without symbols.
struct Tabs
{
    QWidget window;
    PillTabStrip *strip;
    explicit Tabs(QList<QVariant> tabs, QVariant selection, bool symbols = false)
    {
        std::optional<PillTabStrip::Text> symbol;
        if (symbols)
            symbol = [](const QVariant &) { return u"document-open"_s; };
        strip = new PillTabStrip(
            tabs, selection, [](const QVariant &tab) { return tab.toString(); }, symbol,
            [](const QVariant &tab) -> QString { return u"copilot.tab."_s + tab.toString(); }, u"Copilot pane"_s,
            &window);
        auto *row = new QHBoxLayout(&window);
        row->addWidget(strip);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

const QList<QVariant> copilotTabs { u"Answers"_s, u"Summary"_s, u"Context"_s };

TEST(PillTabStrip, fillsTheSelectedPillWithTheAccentInEitherScheme)
{
    Tabs t(copilotTabs, u"Summary"_s);
    PillButton *selected = t.strip->pills().at(1);
    const QPoint inside(4, selected->height() / 2);
    // Read before a scheme is set on the window. The same point turns from a dark accent to a
    // light one once the dark scheme applies.
    EXPECT_EQ(pixelAt(*selected, inside), QColor(0x26282B));
    const ColorScheme dark = ColorScheme::dark;
    setWindowColorScheme(&t.window, &dark);
    EXPECT_EQ(pixelAt(*selected, inside), QColor(0xE8E9EA));

    // Hovering the selected pill keeps the accent; an unselected one takes the hover fill.
    Motion::setReduceMotion(true);
    hover(selected, true);
    EXPECT_EQ(pixelAt(*selected, inside), QColor(0xE8E9EA));
    PillButton *other = t.strip->pills().at(0);
    hover(other, true);
    EXPECT_EQ(pixelAt(*other, QPoint(4, other->height() / 2)), Theme::surfaceHover.resolve(ColorScheme::dark));
    Motion::setReduceMotion(false);
}

TEST(PillTabStrip, reportsAPressedPillFromPointerAndKeyboard)
{
    Tabs t(copilotTabs, u"Answers"_s);
    QSignalSpy changed(t.strip, &PillTabStrip::selectionChanged);
    QTest::mouseClick(t.strip->pills().at(2), Qt::LeftButton);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), u"Context"_s);
    EXPECT_TRUE(t.strip->pills().at(2)->isSelected());
    EXPECT_FALSE(t.strip->pills().at(0)->isSelected());

    // Focus is put on the first pill so that Tab has a known place to start from and must land on
    // the second.
    t.strip->pills().at(0)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(t.strip->pills().at(0), Qt::Key_Tab);
    ASSERT_TRUE(t.strip->pills().at(1)->hasFocus());
    QTest::keyClick(t.strip->pills().at(1), Qt::Key_Space);
    EXPECT_EQ(t.strip->selection().toString(), u"Summary"_s);
    QTest::keyClick(t.strip->pills().at(1), Qt::Key_Space);
    // One report for the click on Context and one for each Space on Summary, the second of which
    // changes nothing: 1 + 2 = 3.
    EXPECT_EQ(changed.size(), 3) << "the selected pill reports again";

    t.strip->setSelection(u"Answers"_s);
    EXPECT_TRUE(t.strip->pills().at(0)->isSelected()) << "a selection made elsewhere moves the accent";
}

TEST(PillTabStrip, exposesALabelledGroupOfButtonsOnlyOneSelected)
{
    Tabs t(copilotTabs, u"Context"_s, true);
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(t.strip);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->text(QAccessible::Name), u"Copilot pane"_s);
    ASSERT_EQ(strip->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        PillButton *pill = t.strip->pills().at(i);
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(pill);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), copilotTabs.at(i).toString());
        // Context is the third tab, so only index 2 may report itself as selected.
        EXPECT_EQ(button->state().selected, i == 2);
        EXPECT_EQ(pill->objectName(), u"copilot.tab."_s + copilotTabs.at(i).toString());
        EXPECT_TRUE(pill->hasSymbol());
    }
}

TEST(PillTabStrip, edgeCasesOfTheTabList)
{
    // With no tabs the strip still has a small fixed size, even though the selection names a tab
    // that is not there.
    Tabs empty({}, u"Answers"_s);
    EXPECT_EQ(empty.strip->size(), QSize(6, 6));

    // A selection that matches no tab is accepted and leaves all pills unselected; none falls back
    // to the first.
    Tabs stray(copilotTabs, u"Elsewhere"_s);
    for (PillButton *pill : stray.strip->pills()) {
        EXPECT_FALSE(pill->isSelected());
        EXPECT_FALSE(pill->hasSymbol());
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
