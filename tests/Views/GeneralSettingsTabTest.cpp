// The General page as a user meets it: seeding its controls writes nothing, each user change
// writes once, the controls that depend on another enable and show with it, the backlog prompt
// closes only through its answer, and the role write sheet follows the store's draft.
#include "Views/GeneralSettingsTab.h"

#include "../AppState/AppStateTestFixture.h"
#include "../AppState/QuietCallDetector.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "DesignSystem/ThemedSelect.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Platform/Async/Clock.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/MeetingSyncBacklogPrompt.h"
#include "Views/RoleWriteSheet.h"
#include "Views/SettingsRows.h"
#include "support/RunAsync.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Settings keys watched for unwanted writes. storedGeneralKeys() returns matches in this order, so
// the lists expected by the tests must follow it too.
const QStringList generalKeys { u"appearance.mode"_s, u"appearance.readingScale"_s, u"skills.userRole"_s,
    u"skills.userCustomRole"_s, u"calldetect.enabled"_s, u"calldetect.ignoreMedia"_s, u"recording.idleGuard"_s,
    u"notify.blindSpotText"_s, u"reminders.enabled"_s, u"reminders.minutes"_s };

// Puts a call detector on a manual clock into the store, so that the detection switch has
// something to start whose state can be checked. The page itself is built by shownTab(), which
// lets a test prepare stored values first.
class GeneralSettingsTabTest : public test::StoreFixture
{
protected:
    GeneralSettingsTabTest()
    {
        // Installed before the presentation is made. The detector reads the same user defaults
        // that the page writes.
        test::seam::setCallDetection(*state, std::make_shared<CallNotifier>(nullptr, false),
            test::quietCallDetector(state->userDefaults(), clock));
        presentation = std::make_unique<Presentation>(*state);
    }
    // The page goes first, then the presentation, then the store. The store belongs to the base
    // fixture and would outlive the clock declared here, so it is released by hand while its
    // detector's clock still exists. The last two calls let work left over from the shutdown
    // finish.
    ~GeneralSettingsTabTest() override
    {
        tab.reset();
        presentation.reset();
        state.reset();
        QCoreApplication::processEvents();
        clock.settle();
    }

    // Builds a new page on every call and destroys the earlier one, so pages and controls obtained
    // before a second call must not be used after it.
    GeneralSettingsTab &shownTab()
    {
        tab = std::make_unique<GeneralSettingsTab>(*presentation);
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->show();
        QCoreApplication::processEvents();
        return *tab;
    }
    // Searches the current page. A missing control is reported without stopping the test, and null
    // is returned.
    template<typename T = QAbstractButton> T *find(const QString &name) const
    {
        T *found = tab->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // Asks whether a key is present, not what it holds, so that a default written back by mistake
    // is noticed.
    QStringList storedGeneralKeys() const
    {
        QStringList stored;
        for (const QString &key : generalKeys)
            if (state->userDefaults().contains(key))
                stored << key;
        return stored;
    }

    ManualClock clock;
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<GeneralSettingsTab> tab;
};

// Opens the page twice, first over defaults and then over stored values, and after that makes a
// single user change. The key list is compared after each step.
TEST_F(GeneralSettingsTabTest, seedingTheControlsWritesNothingAndAUserToggleWritesOnce)
{
    GeneralSettingsTab &page = shownTab();
    EXPECT_EQ(storedGeneralKeys(), QStringList()) << "showing the defaults stores none of them";
    EXPECT_FALSE(state->recordingState().callDetector->isRunning()) << "seeding the switch started no detector";
    EXPECT_EQ(find<ThemedSelect>(u"settings.general.theme"_s)->selectedLabel(), u"Dark"_s);
    EXPECT_EQ(find<ThemedSelect>(u"settings.general.readingTextSize"_s)->selectedLabel(), u"100%"_s);
    EXPECT_EQ(find<ThemedSelect>(u"settings.general.role"_s)->selectedLabel(), u"Not set"_s);
    EXPECT_EQ(find<ThemedSelect>(u"settings.general.reminder-lead-time"_s)->selectedLabel(), u"5 min before"_s);
    for (const QString &name :
        { u"settings.general.call-detection"_s, u"settings.general.ignore-media"_s, u"settings.general.idle-guard"_s,
            u"settings.general.blindSpotBanners"_s, u"settings.general.reminders"_s })
        EXPECT_TRUE(find(name)->isChecked()) << name.toStdString();
    // Sync is the one switch in this test that starts off, and it cannot be used until an account
    // is signed in.
    EXPECT_FALSE(find(u"settings.general.sync-meetings"_s)->isChecked());
    EXPECT_FALSE(find(u"settings.general.sync-meetings"_s)->isEnabled()) << "signed out";
    // isVisibleTo() asks whether the field would show along with the page, so the answer concerns
    // the field's own state.
    EXPECT_FALSE(find<QLineEdit>(u"settings.general.custom-role"_s)->isVisibleTo(&page));

    // A page made over stored values seeds them without writing or restarting anything either.
    state->userDefaults().setBool(u"calldetect.enabled"_s, false);
    // Written straight to the defaults, before the second page exists, as if left over from an
    // earlier run.
    state->userDefaults().setBool(u"reminders.enabled"_s, false);
    QSignalSpy detection(&presentation->generalSettings(), &GeneralSettingsFacade::callDetectionChanged);
    GeneralSettingsTab &again = shownTab();
    EXPECT_FALSE(find(u"settings.general.call-detection"_s)->isChecked());
    EXPECT_FALSE(find(u"settings.general.ignore-media"_s)->isEnabled()) << "follows detection";
    EXPECT_FALSE(find<ThemedSelect>(u"settings.general.reminder-lead-time"_s)->isEnabled()) << "follows reminders";
    EXPECT_EQ(storedGeneralKeys(), (QStringList { u"calldetect.enabled"_s, u"reminders.enabled"_s }));

    // Drops anything counted so far, so that the count below covers the click alone.
    detection.clear();
    QTest::mouseClick(find(u"settings.general.call-detection"_s), Qt::LeftButton);
    EXPECT_EQ(state->userDefaults().boolean(u"calldetect.enabled"_s), true);
    EXPECT_TRUE(state->recordingState().callDetector->isRunning());
    EXPECT_EQ(detection.count(), 1) << "one change, one write";
    EXPECT_TRUE(find(u"settings.general.ignore-media"_s)->isEnabled());
    // Same two keys as before: switching detection on stores true under its existing key, and
    // enabling the media switch along with it writes nothing.
    EXPECT_EQ(storedGeneralKeys(), (QStringList { u"calldetect.enabled"_s, u"reminders.enabled"_s }));
    (void)again;
}

// Follows the custom role from choice to typing and back, checking the field's visibility and the
// two role keys.
TEST_F(GeneralSettingsTabTest, choosingTheOwnRoleShowsItsFieldWhichWritesEachTypedText)
{
    GeneralSettingsTab &page = shownTab();
    auto *role = find<ThemedSelect>(u"settings.general.role"_s);
    auto *field = find<QLineEdit>(u"settings.general.custom-role"_s);
    const QList<ThemedSelect::Option> &options = role->options();
    // Four is the least that lets the checks below hold without overlap: "Not set", a divider,
    // another divider and the custom entry.
    ASSERT_GE(options.size(), 4);
    EXPECT_EQ(options.first().text, u"Not set"_s);
    EXPECT_TRUE(options.at(1).isDivider());
    EXPECT_TRUE(options.at(options.size() - 2).isDivider()) << "the groups are set apart";
    EXPECT_EQ(options.last().value, QVariant(u"custom"_s));
    // Emits the select's signal directly instead of opening its list and picking an entry.
    Q_EMIT role->selectionChanged(u"custom"_s);
    EXPECT_EQ(role->selectedLabel(), u"Write my own…"_s);
    EXPECT_TRUE(field->isVisibleTo(&page));
    // No Return and no change of focus follows, so the text must be stored while it is being
    // typed.
    QTest::keyClicks(field, u"PM"_s);
    EXPECT_EQ(state->userDefaults().string(u"skills.userCustomRole"_s), u"PM"_s);

    // Leaving the custom role hides the field and removes the role key, but the typed text stays
    // stored for a later return to it.
    Q_EMIT role->selectionChanged(QString());
    EXPECT_FALSE(field->isVisibleTo(&page));
    EXPECT_EQ(state->userDefaults().string(u"skills.userCustomRole"_s), u"PM"_s);
    EXPECT_FALSE(state->userDefaults().contains(u"skills.userRole"_s));
}

// Turns sync on for a signed-in account with one past call, and answers the prompt first by
// closing it and then with Escape. Both count as declining the upload, and neither switches sync
// off.
TEST_F(GeneralSettingsTabTest, theBacklogPromptAsksOnceSyncIsOnAndOnlyItsAnswerClosesIt)
{
    signIn(account(u"u-1"_s));
    // The launch's listing lands first; the call is listed after it.
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    SavedSession call;
    call.id = QUuid::createUuid();
    // The call belongs to the account that has just signed in, and the prompt counts it as the 1
    // past call.
    call.ownerAccountID = state->meetingSync().signedInOwnerID();
    test::seam::setSavedSessions(*state, { SavedSessionSummary::of(call) });
    GeneralSettingsTab &page = shownTab();
    auto *sync = find(u"settings.general.sync-meetings"_s);
    ASSERT_TRUE(sync->isEnabled());

    QTest::mouseClick(sync, Qt::LeftButton);
    ASSERT_TRUE(page.backlogPrompt());
    MeetingSyncBacklogPrompt *prompt = page.backlogPrompt();
    // One call gives the singular "call"; the next test covers the plural with three.
    EXPECT_EQ(prompt->accessibleName(), u"Also upload 1 past call?"_s);
    // The page drops the prompt during this call, with no event loop turn needed, so the pointer
    // must not be used afterwards.
    prompt->close();
    EXPECT_EQ(page.backlogPrompt(), nullptr) << "closing it answers Not now, and the page closes it";
    EXPECT_TRUE(sync->isChecked()) << "sync stays on";

    // The first click switches sync off and the second switches it on again, which brings up a new
    // prompt.
    QTest::mouseClick(sync, Qt::LeftButton);
    QTest::mouseClick(sync, Qt::LeftButton);
    ASSERT_TRUE(page.backlogPrompt()) << "off and on again asks again";
    QTest::keyClick(page.backlogPrompt(), Qt::Key_Escape);
    EXPECT_EQ(page.backlogPrompt(), nullptr) << "Escape is Not now";
    // Asks the sync service itself, so the check does not rest on how the switch looks.
    EXPECT_TRUE(state->meetingSync().isSyncEnabled(state->meetingSync().signedInOwnerID()));
}

// Uses the prompt without a page, with two counters as its callbacks. The prompt reports an answer
// and leaves closing to whoever presented it.
TEST_F(GeneralSettingsTabTest, thePromptsButtonsOnlyCallBack)
{
    int declined = 0;
    int uploaded = 0;
    // The first callback is for declining, the second for uploading.
    MeetingSyncBacklogPrompt prompt(
        3, [&] { ++declined; }, [&] { ++uploaded; });
    prompt.setAttribute(Qt::WA_DontShowOnScreen);
    prompt.show();
    auto *title = prompt.findChild<QLabel *>(u"settings.general.sync-backlog.title"_s);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), u"Also upload 3 past calls?"_s);
    QTest::mouseClick(prompt.findChild<QAbstractButton *>(u"settings.general.sync-backlog.upload"_s), Qt::LeftButton);
    QTest::mouseClick(prompt.findChild<QAbstractButton *>(u"settings.general.sync-backlog.decline"_s), Qt::LeftButton);
    QTest::keyClick(&prompt, Qt::Key_Escape);
    EXPECT_EQ(uploaded, 1);
    // The decline button and Escape go through the same callback, one call each.
    EXPECT_EQ(declined, 2);
    EXPECT_TRUE(prompt.isVisible()) << "a presenter that keeps its prompt pending keeps it on screen";
}

// Opens the role sheet twice by setting a draft in the store: the first sheet is left with Escape,
// the second saved with Return. The draft is what keeps a sheet open, so the test never creates or
// closes one itself.
TEST_F(GeneralSettingsTabTest, theRoleSheetShowsWhileADraftExistsAndReturnSaves)
{
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    // Called once, before there is a draft. From then on it watches the store and puts a sheet
    // under the host whenever a draft appears.
    RoleWriteSheet::presentWhileDrafting(presentation->generalSettings(), &host);
    EXPECT_FALSE(host.findChild<RoleWriteSheet *>());

    // The saved role and the draft are separate values that start out equal, so the checks after
    // Escape can show that the draft is gone while the role is untouched.
    test::seam::setUserCustomRole(*state, u"Analyst"_s);
    state->assistantSettings().setRoleDraft(u"Analyst"_s);
    QCoreApplication::processEvents();
    auto *sheet = host.findChild<RoleWriteSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->field()->text(), u"Analyst"_s);
    sheet->field()->setText(u"Changed my mind"_s);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QCoreApplication::processEvents();
    // processEvents() does not carry out deferred deletions, so they are sent explicitly;
    // otherwise the closed sheet could still be found under the host.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(state->assistant().roleDraft.value());
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Analyst"_s);
    EXPECT_FALSE(host.findChild<RoleWriteSheet *>()) << "the draft's end closed it";

    state->assistantSettings().setRoleDraft(u"Analyst"_s);
    QCoreApplication::processEvents();
    // Looked up afresh, because the earlier pointer refers to a deleted sheet.
    sheet = host.findChild<RoleWriteSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->field()->text(), u"Analyst"_s) << "a new sheet starts from the opener's draft";
    // The spaces at both ends are deliberate: the saved role must come back trimmed.
    sheet->field()->setText(u"  Founder doing sales "_s);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Founder doing sales"_s);
    // Saving a text also selects the custom role, which the test had not chosen beforehand.
    EXPECT_EQ(state->assistant().userRoleID.value(), u"custom"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
