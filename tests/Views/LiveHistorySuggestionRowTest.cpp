/*
 * Checks the row that offers a past call as context: its wording and button style in both
 * attachment states, and its layout at a narrow width. The row gets a suggestion, its starting
 * state and a callback, and a press runs the callback without changing the state. The button's
 * wording changes when setAttached is called, so the owner of the row decides whether a press took
 * effect.
 */
#include "Views/LiveHistorySuggestionRow.h"

#include "DesignSystem/StyledButton.h"
#include "Views/PastCallContextToggle.h"
#include "Views/ThemedWidgets.h"

#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(LiveHistorySuggestionRowTest, theToggleSaysWhatAPressWillDoAndOnlyItActs)
{
    // One row per starting state. The text names the action a press would request, not the current
    // state, so attached == false expects "Add as context".
    struct Case
    {
        bool attached;
        QString text;
        bool prominent;
        QString accessibleName;
        QString hint;
    };
    const QList<Case> cases {
        { false, u"Add as context"_s, true, u"Add Q2 retro as context"_s,
            u"Makes this past transcript available to chat for the current call"_s },
        { true, u"Remove context"_s, false, u"Remove Q2 retro from context"_s,
            u"Stops using this past transcript in future chat requests"_s },
    };
    for (const Case &test : cases) {
        int presses = 0;
        LiveHistorySuggestionRow row(
            { QUuid::createUuid(), u"Q2 retro"_s, u"Same meeting thread"_s, 21 }, test.attached, [&] { ++presses; });
        // heightForWidth is not positive when a widget has no width-dependent height, and the size
        // hint then supplies the height. Without a real size the click near the corner below would
        // have no meaningful target.
        row.resize(280, row.heightForWidth(280) > 0 ? row.heightForWidth(280) : row.sizeHint().height());
        row.show();
        StyledButton *button = row.toggle()->button();
        EXPECT_EQ(button->objectName(), u"liveHistory.contextToggle"_s);
        EXPECT_EQ(button->text(), test.text);
        // std::get throws if the button carries another style type, so this also pins the toggle
        // to the quiet style.
        EXPECT_EQ(std::get<QuietButtonStyle>(button->buttonStyle()).prominent, test.prominent);
        EXPECT_EQ(button->accessibleName(), test.accessibleName);
        EXPECT_EQ(button->accessibleDescription(), test.hint);
        EXPECT_EQ(row.accessibleName(), u"Suggested past call: Q2 retro. Same meeting thread"_s);

        // A click beside the toggle does nothing; the toggle runs the action once per press and
        // flips only when told.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, row.height() - 4));
        EXPECT_EQ(presses, 0);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(presses, 1);
        // The callback here just counts, so the wording must still be the starting one after the
        // press.
        EXPECT_EQ(button->text(), test.text);
        row.toggle()->setAttached(!test.attached);
        EXPECT_NE(button->text(), test.text);
    }
}

TEST(LiveHistorySuggestionRowTest, aLongTitleStaysOnOneLineWhileTheReasonWrapsWhole)
{
    const QString title = u"A very long saved call title that goes on about pricing, hiring and the roadmap"_s;
    const QString reason = u"Matches this call · shared: pricing, roadmap, hiring, and a reason long enough to wrap"_s;
    QWidget host;
    auto *row = new LiveHistorySuggestionRow(
        { QUuid::createUuid(), title, reason, 8 }, false, [] {}, &host);
    auto *second = new LiveHistorySuggestionRow(
        { QUuid::createUuid(), u"Other"_s, u"r"_s, 2 }, true, [] {}, &host);
    // The width is fixed before adjustSize so that the height is worked out for 200 pixels. The
    // host has no layout that could resize the row afterwards.
    row->setFixedWidth(200);
    row->adjustSize();
    host.show();
    // The checks below rely on child order: the title label comes first, the reason label second.
    QList<ThemedLabel *> labels = row->findChildren<ThemedLabel *>();
    ASSERT_GE(labels.size(), 2);
    const int lineHeight = labels[0]->fontMetrics().height();
    EXPECT_LE(labels[0]->height(), lineHeight + 2) << "the title is one line";
    // The label keeps the full string, so shortening must not be done by changing its text.
    EXPECT_EQ(labels[0]->text(), title) << "cut only when drawn";
    EXPECT_GT(labels[1]->height(), labels[1]->fontMetrics().height() * 2) << "the reason wraps";
    EXPECT_LE(row->width(), 200);
    EXPECT_EQ(row->accessibleName(), u"Suggested past call: "_s + title + u". "_s + reason);
    // Every row carries the same toggle identifier.
    EXPECT_EQ(host.findChildren<StyledButton *>(u"liveHistory.contextToggle"_s).size(), 2);
    EXPECT_TRUE(second->attached());
}

} // namespace

} // namespace VELMORA_UNITY_ID
