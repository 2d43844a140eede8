/*
 * Checks the probe that reports whether a scroll area is near its bottom, and the button that
 * jumps there. The probe is a child of the scrolled content and finds the area around it. Scroll
 * moves are gathered and published from the event loop, so each step changes the bar, calls
 * settle() and then reads the result. Leaving and regaining the bottom use different distances,
 * 160 and 24, so the answer depends on the previous state as well as the position.
 */
#include "Views/LiveScrollPositionObserver.h"
#include "Views/JumpToLatestButton.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void settle()
{
    // Several rounds, because handling one event can post another, such as a layout change
    // followed by a queued publish.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QScrollArea *tallArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    // Created without a parent because setWidget hands ownership to the scroll area. At 2000 high
    // in a 300 high area it leaves far more to scroll than the thresholds under test.
    auto *content = new QWidget;
    content->setFixedSize(200, 2000);
    area->setWidget(content);
    area->resize(220, 300);
    return area;
}

TEST(LiveScrollPositionObserverTest, theProbePublishesNearBottomWithHysteresisOncePerTurn)
{
    QWidget window;
    window.resize(500, 320);
    QScrollArea *area = tallArea(&window);
    auto *observer = new LiveScrollPositionObserver(area->widget());
    window.show();
    settle();
    ASSERT_EQ(observer->scrollArea(), area);
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    EXPECT_TRUE(observer->isNearBottom());

    // Attached after the first settle, so publishes from the setup are not counted.
    QSignalSpy changes(observer, &LiveScrollPositionObserver::nearBottomChanged);
    bar->setValue(bar->maximum() - 150); // within 160 while following
    settle();
    EXPECT_TRUE(observer->isNearBottom());
    // The burst ends at 161, the first whole distance beyond 160. No events run between the moves,
    // so they fall into one turn.
    for (const int up : { 150, 170, 190, 161 })
        bar->setValue(bar->maximum() - up);
    settle();
    EXPECT_FALSE(observer->isNearBottom());
    EXPECT_EQ(changes.size(), 1) << "a burst within one turn publishes once";
    bar->setValue(bar->maximum() - 25);
    settle();
    EXPECT_FALSE(observer->isNearBottom()) << "not following: 25 is beyond 24";
    bar->setValue(bar->maximum() - 24);
    settle();
    EXPECT_TRUE(observer->isNearBottom());
    // Content that grows under a view that did not move is no reader leaving: its host catches up.
    area->widget()->setFixedSize(200, 3000);
    settle();
    // The view stays where it was while the range grows by 1000, so the gap goes from 24 to 1024.
    // Distance alone would say the reader had left.
    EXPECT_GT(bar->maximum() - bar->value(), 160);
    EXPECT_TRUE(observer->isNearBottom());
    bar->setValue(bar->maximum());
    settle();

    // Moved into another scroll area, it watches only the new one.
    QScrollArea *other = tallArea(&window);
    other->move(250, 0);
    other->show();
    other->verticalScrollBar()->setValue(other->verticalScrollBar()->maximum());
    // Queues a publish for the old area on purpose: there is no settle before the probe moves, so
    // the stale publish is still pending when its area is no longer the watched one.
    bar->setValue(0);
    observer->setParent(other->widget());
    // setParent hides a widget, and a hidden probe watches nothing, so it has to be shown again.
    observer->show();
    settle();
    EXPECT_EQ(observer->scrollArea(), other);
    EXPECT_TRUE(observer->isNearBottom()) << "a publish queued for the old area does nothing";
    other->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_FALSE(observer->isNearBottom());
}

TEST(LiveScrollPositionObserverTest, shortContentIsAtTheBottomAndAHiddenProbeLetsItsAreaGo)
{
    QWidget window;
    window.resize(500, 320);
    QScrollArea *area = tallArea(&window);
    auto *observer = new LiveScrollPositionObserver(area->widget());
    window.show();
    settle();
    QScrollBar *bar = area->verticalScrollBar();
    EXPECT_TRUE(observer->isNearBottom()) << "found at the top: the host's follow state stands until the view moves";
    // The bar already stands at 0, and setting an unchanged value signals nothing. Going to the
    // maximum first makes the return to 0 a real move.
    bar->setValue(bar->maximum());
    bar->setValue(0);
    settle();
    ASSERT_FALSE(observer->isNearBottom());
    area->widget()->setFixedSize(200, 100); // fits: nothing to scroll
    settle();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_TRUE(observer->isNearBottom());

    observer->hide();
    settle();
    EXPECT_EQ(observer->scrollArea(), nullptr);
    QSignalSpy changes(observer, &LiveScrollPositionObserver::nearBottomChanged);
    // The content is scrollable again with the view at its top, a position that a visible probe
    // could report as away from the bottom.
    area->widget()->setFixedSize(200, 2000);
    bar->setValue(0);
    settle();
    EXPECT_EQ(changes.size(), 0) << "a hidden probe publishes nothing";
}

TEST(LiveScrollPositionObserverTest, theJumpButtonIsALabelledKeyboardControl)
{
    JumpToLatestButton button(u"Jump to latest transcript"_s, u"transcript.jumpToLatest"_s);
    int pressed = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++pressed; });
    button.show();
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(pressed, 1);
    // The visible text is just "Latest", so the accessible name and tooltip carry the full wording
    // given to the constructor.
    EXPECT_EQ(button.accessibleName(), u"Jump to latest transcript"_s);
    EXPECT_EQ(button.toolTip(), button.accessibleName());
    EXPECT_EQ(button.text(), u"Latest"_s);
    EXPECT_GT(button.sizeHint().width(), button.sizeHint().height());
}

} // namespace

} // namespace VELMORA_UNITY_ID
