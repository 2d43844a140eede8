/*
 * Drives the feedback sheet with clicks and key presses and checks what ends up in the store's
 * user defaults. The fixture rebuilds the store, puts a Presentation over it and shows the sheet
 * off screen. One test goes from no rating to an accepted answer and reads it back; the other
 * leaves through notNow and expects no stored response and no active send.
 */
#include "Views/FirstMeetingFeedbackSheet.h"

#include "../AppState/AppStateTestFixture.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Presentation/Presentation.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The sheet over a store with no backend for the answer, so nothing leaves the machine.
class FirstMeetingFeedbackSheetTest : public StoreFixture
{
protected:
    FirstMeetingFeedbackSheetTest()
    {
        AppStateDependencies dependencies;
        dependencies.feedbackBaseURL = QString();
        // The presentation takes the store by reference, so the store has to be rebuilt before it
        // is made.
        rebuildStore(std::move(dependencies));
        presentation = std::make_unique<Presentation>(*state);
        sheet = std::make_unique<FirstMeetingFeedbackSheet>(*presentation);
        // Must be set before show(): the sheet then counts as visible to isVisible() without a
        // window appearing on the screen.
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
    }
    ~FirstMeetingFeedbackSheetTest() override
    {
        // The sheet refers to the presentation and the presentation to the store, so they go in
        // this order while the base fixture still holds the store.
        sheet.reset();
        presentation.reset();
    }

    // Adds the common prefix to the name and returns null when nothing matches; callers use the
    // result unchecked.
    template<typename T = QAbstractButton> T *find(const QString &name) const
    {
        return sheet->findChild<T *>(u"feedback.firstMeeting."_s + name);
    }
    QWidget *noteCard() const { return find<QPlainTextEdit>(u"note"_s)->parentWidget(); }

    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<FirstMeetingFeedbackSheet> sheet;
};

TEST_F(FirstMeetingFeedbackSheetTest, oneTapChoosesAndOpensTheOptionalFieldsAndSendStoresWhatWasTyped)
{
    QAbstractButton *worked = find(u"worked"_s);
    QAbstractButton *didNotWork = find(u"didNotWork"_s);
    QAbstractButton *send = find(u"send"_s);
    EXPECT_FALSE(worked->isChecked());
    EXPECT_FALSE(didNotWork->isChecked());
    EXPECT_FALSE(noteCard()->isVisible());
    EXPECT_FALSE(send->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "Return sends nothing without a rating";

    worked->click();
    EXPECT_TRUE(worked->isChecked());
    EXPECT_TRUE(noteCard()->isVisible());
    EXPECT_TRUE(send->isEnabled());
    didNotWork->click();
    didNotWork->click();
    EXPECT_FALSE(worked->isChecked());
    EXPECT_TRUE(didNotWork->isChecked()) << "the chosen rating stays chosen when pressed again";
    EXPECT_TRUE(noteCard()->isVisible());

    // The note grows from two lines to four, then scrolls.
    QPlainTextEdit *note = find<QPlainTextEdit>(u"note"_s);
    // The heights are read right after setPlainText with no event loop turn between, so the card
    // has to resize at once.
    const int empty = noteCard()->height();
    note->setPlainText(u"one\ntwo\nthree"_s);
    const int three = noteCard()->height();
    note->setPlainText(u"one\ntwo\nthree\nfour"_s);
    const int four = noteCard()->height();
    note->setPlainText(u"one\ntwo\nthree\nfour\nfive"_s);
    EXPECT_LT(empty, three);
    EXPECT_LT(three, four);
    EXPECT_EQ(noteCard()->height(), four);

    // The spy must exist before the key press, or the finished signal would be missed.
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Accepted);
    const std::optional<FirstMeetingPrompt::Response> answer = FirstMeetingPrompt::stored(state->userDefaults());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rating, FirstMeetingPrompt::Rating::bad);
    EXPECT_EQ(answer->note, u"one\ntwo\nthree\nfour\nfive"_s);
    EXPECT_EQ(answer->email, std::nullopt) << "an empty field is no address";
    EXPECT_FALSE(answer->sentAt) << "no backend took it";
}

TEST_F(FirstMeetingFeedbackSheetTest, notNowClosesWithNothingStoredAndNothingSent)
{
    // A rating is chosen first so that notNow has an answer to drop.
    find(u"worked"_s)->click();
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    find(u"notNow"_s)->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Rejected);
    EXPECT_FALSE(state->userDefaults().contains(u"feedback.firstMeeting.response"_s));
    EXPECT_EQ(state->usageFunnel().activeSends(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
