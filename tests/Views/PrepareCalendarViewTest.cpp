/*
 * Drives the calendar preparation sheet and the offer banner with simulated clicks and typing over
 * a real store, then checks what the store holds. The fixture replaces the calendar reader, token
 * and credential store, connects the accounts and puts notes in place before it builds the
 * presentation. Tests open the sheet, pick a meeting or type a name, and follow the result into
 * the picked event and the saved bindings. The banner test skips the sheet and saves its
 * preparation directly.
 */
#include "Views/PrepareCalendarView.h"
#include "AppState/AppStateTestFixture.h"
#include "AppState/EventPrep/EventPrep.h"
#include "Config/Config.h"
#include "Context/EventPrepStore.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/Presentation.h"
#include "Views/PreparedContextOfferBanner.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

const QDateTime &sheetNow()
{
    // Fixed at the first call, so that two calls of calendarMeetings() return equal meetings. With
    // a fresh time per call, comparing the picked meeting with a newly built list would fail on
    // the start time.
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    return now;
}

QList<UpcomingMeeting> calendarMeetings()
{
    return {
        { u"evt-1"_s, u"Acme review"_s, sheetNow().addDays(1), std::nullopt, {} },
        { u"evt-2"_s, u"Design sync"_s, sheetNow().addDays(2), std::nullopt, {} },
    };
}

// The sheet over a real store whose calendar (read as Outlook's) holds two meetings; with
// Google's calendar granted unless a test says otherwise.
class PrepareSheetTest : public StoreFixture
{
protected:
    // The order matters: the dependencies are complete before the store is rebuilt from them, the
    // connections and notes are set on that rebuilt store, and the presentation comes last because
    // it is built on it.
    PrepareSheetTest()
    {
        AppStateDependencies dependencies;
        dependencies.hooks.microsoftAccessTokenOverride
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; };
        dependencies.microsoftPrepMeetingsReader
            = [](TaskContext, QString, double, int) -> QCoro::Task<QList<UpcomingMeeting>> {
            co_return calendarMeetings();
        };
        dependencies.credentialStore = std::make_shared<InMemoryKeychainStore>();
        rebuildStore(std::move(dependencies));
        seam::setMicrosoftConnected(*state, true);
        state->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
        state->userDefaults().setStringList(u"microsoft.grantedServices"_s, { u"calendar"_s });
        state->userDefaults().setInteger(u"google.scopeVersion"_s, 8);
        Config::setGoogleGrantedServices({ GoogleService::calendar }, state->userDefaults());
        seam::setGoogleConnected(*state, true);
        seam::setContextNotes(*state, u"pricing notes"_s);
        presentation = std::make_unique<Presentation>(*state);
    }
    ~PrepareSheetTest() override
    {
        // The sheet was built on the presentation and the presentation on the store, so they go in
        // that order, before the base fixture is torn down.
        sheet.reset();
        presentation.reset();
    }

    PrepareCalendarView &open()
    {
        sheet = std::make_unique<PrepareCalendarView>(*presentation);
        sheet->show();
        // Waits for the rows and for the end of loading, since the meetings come from a coroutine;
        // tests can then index rows() right away. EXPECT is used because ASSERT needs a function
        // that returns void.
        EXPECT_TRUE(waitUntil([&] { return rows().size() == 2 && !state->contextState().prepLoading.value(); }));
        return *sheet;
    }
    QList<QAbstractButton *> rows() const { return sheet->findChildren<QAbstractButton *>(u"prepare.event"_s); }
    // Looks a child up by object name and gives null when the name or the type does not match, so
    // a caller that wants something other than a button must name the type.
    template<typename T = QAbstractButton> T *control(const QString &name) const { return sheet->findChild<T *>(name); }
    void click(QAbstractButton *button)
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    std::optional<UpcomingMeeting> picked() const { return state->contextState().preparingEvent.value(); }

    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<PrepareCalendarView> sheet;
};

TEST_F(PrepareSheetTest, PickingAndTypingDecideTheTargetAndAHandNamedCallIsNeverAppliedByItself)
{
    open();
    auto *name = control<QLineEdit>(u"prepare.name"_s);
    auto *toggle = control<QCheckBox>(u"prepare.autoApply"_s);
    EXPECT_EQ(sheet->width(), PrepareCalendarView::sheetWidth);
    // Notes are already present, so what keeps saving disabled here is the lack of a target.
    EXPECT_FALSE(control(u"prepare.save"_s)->isEnabled());

    // Typed before the pick so that the pick has a name to empty.
    QTest::keyClicks(name, u"Board prep"_s);
    click(rows().at(1));
    EXPECT_EQ(picked(), calendarMeetings().at(1));
    EXPECT_TRUE(name->text().isEmpty()) << "a pick empties the name and stays picked";
    ASSERT_TRUE(toggle->isEnabled());
    // Ticked while a meeting is picked. The box stays ticked but disabled once a name is typed, so
    // the binding checked at the end shows that saving does not simply copy the tick.
    toggle->setChecked(true);

    QTest::keyClicks(name, u"  Board prep "_s);
    EXPECT_EQ(picked(), std::nullopt) << "typing clears the pick";
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    const std::optional<UpcomingMeeting> target = sheet->saveTarget();
    ASSERT_TRUE(target);
    // A typed call has no calendar id, so its id is made from the sheet's own manual id. The title
    // is trimmed: "  Board prep " becomes "Board prep".
    EXPECT_EQ(target->id, u"manual-"_s + sheet->manualID());
    EXPECT_EQ(target->title, u"Board prep"_s);

    click(control(u"prepare.save"_s));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    const QList<EventContextBinding> bindings = state->contextState().eventBindings.value();
    ASSERT_EQ(bindings.size(), 1);
    EXPECT_EQ(bindings.first().eventID, target->id);
    EXPECT_FALSE(bindings.first().autoApply);
}

TEST_F(PrepareSheetTest, ASaveOverPreparationsThatDoNotReadKeepsThemAsideAndCloses)
{
    const QByteArray unreadable = "not a list";
    // Bytes that do not parse as preparations, stored under the key of the local owner before the
    // sheet opens.
    state->userDefaults().setData(EventPrepStore::key(u"local"_s), unreadable);
    open();
    click(rows().at(0));
    click(control(u"prepare.save"_s));
    EXPECT_FALSE(sheet->isVisible());
    // The old bytes move unchanged to the same key with ".unreadable" added, while the new
    // preparation becomes the one entry in the list.
    EXPECT_EQ(state->userDefaults().data(EventPrepStore::key(u"local"_s) + u".unreadable"_s), unreadable);
    ASSERT_EQ(state->contextState().eventBindings.value().size(), 1);
    EXPECT_EQ(state->contextState().eventBindings.value().first().eventID, calendarMeetings().at(0).id);
}

TEST_F(PrepareSheetTest, CancelSavesNothingAndForgetsThePick)
{
    open();
    click(rows().at(0));
    click(control(u"prepare.cancel"_s));
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // The pick lives in the store and not in the sheet, so cancelling has to clear it there or it
    // would outlast the dialog.
    EXPECT_EQ(picked(), std::nullopt);
    EXPECT_TRUE(state->contextState().eventBindings.value().isEmpty());
}

TEST_F(PrepareSheetTest, WithoutTheCalendarTheSheetOffersToConnectItAndStillPreparesANamedCall)
{
    // The sheet is built by hand here because open() waits for two meeting rows, and this test
    // expects the event list to be hidden.
    seam::setGoogleConnected(*state, false);
    // With the notes emptied, a typed name alone must not enable saving; the notes set at the end
    // supply the missing half.
    seam::setContextNotes(*state, QString());
    sheet = std::make_unique<PrepareCalendarView>(*presentation);
    sheet->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(control<QWidget>(u"prepare.connectCalendar"_s)->isVisible());
    EXPECT_FALSE(control(u"prepare.moreWeeks"_s)->isVisible());
    EXPECT_FALSE(control<QWidget>(u"prepare.events"_s)->isVisible());
    // The sheet reports the wish to connect through a signal, and the spy stands in for whoever
    // opens the settings.
    QSignalSpy settings(sheet.get(), &PrepareCalendarView::settingsRequested);
    click(control(u"prepare.connectCalendar"_s));
    EXPECT_EQ(settings.count(), 1);

    QTest::keyClicks(control<QLineEdit>(u"prepare.name"_s), u"Board prep"_s);
    EXPECT_FALSE(control(u"prepare.save"_s)->isEnabled()) << "no context to save";
    seam::setContextNotes(*state, u"notes"_s);
    // Polls because the button follows the store's notes and may change only once events have run.
    ASSERT_TRUE(waitUntil([&] { return control(u"prepare.save"_s)->isEnabled(); }));
}

TEST_F(PrepareSheetTest, TheOfferBannerShowsTheOfferAndItsButtonsChangeTheBinding)
{
    // Ten minutes ahead, unlike the calendar's evt-1, which is a day away.
    const UpcomingMeeting soon { u"evt-1"_s, u"Acme review"_s, QDateTime::currentDateTimeUtc().addSecs(600),
        std::nullopt, {} };
    PreparedContextOfferBanner banner(*presentation);
    EXPECT_TRUE(banner.isHidden());
    seam::setUpcomingMeetings(*state, { soon });
    // Saves the fixture's "pricing notes" for this meeting without auto-apply, which is why the
    // button first offers to turn it on. The test never shows the banner itself; it waits for the
    // banner to appear.
    ASSERT_TRUE(state->eventPrep().savePreparedContext(soon, false));
    ASSERT_TRUE(waitUntil([&] { return !banner.isHidden(); }));
    EXPECT_EQ(banner.title(), u"Acme review"_s);
    EXPECT_TRUE(banner.isAccented());
    EXPECT_EQ(banner.autoApplyButton()->text(), u"Auto-apply next time"_s);

    click(banner.autoApplyButton());
    ASSERT_TRUE(waitUntil([&] { return banner.autoApplyButton()->text() == u"Don't auto-apply"_s; }));
    // Emptied so that the text found after the click can only have come from the saved
    // preparation.
    seam::setContextNotes(*state, QString());
    click(banner.applyButton());
    EXPECT_EQ(state->contextState().contextNotes.value(), u"pricing notes"_s);
    click(banner.deleteButton());
    // Deleting the preparation removes the binding, and with it the offer, although the meeting is
    // still upcoming.
    ASSERT_TRUE(waitUntil([&] { return banner.isHidden(); }));
    EXPECT_TRUE(state->contextState().eventBindings.value().isEmpty());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
