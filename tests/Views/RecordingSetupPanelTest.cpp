/*
 * Checks the audio setup panel as a whole and some of its rows alone, from a new user's checklist
 * to the folded status line. A SetupFacade stands between the store and the panel: store changes
 * reach the rows through it, and clicks on the rows go back the same way. The fixture's tests
 * mostly use the presentation's facade, while others build their own to pass in a keyring answer,
 * a launcher or a capture probe. One turn of the event loop is enough for posted updates, but
 * answers from coroutines or other threads are waited for with a time limit.
 */
#include "Views/Onboarding/RecordingSetupPanel.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Audio/Permissions.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Onboarding/CaptureProbeSource.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SetupFacade.h"
#include "Views/MeetingColumn.h"
#include "Views/Onboarding/SetupPanelScenes.h"
#include "Views/Onboarding/SetupRows.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Handles what is pending now and returns. It does not wait for a timer or another thread, so
// those cases use qWaitFor.
void turn()
{
    QCoreApplication::processEvents();
}

class RecordingSetupPanelTest : public testing::Test
{
protected:
    // Searches all descendants by object name and gives null when there is none.
    QAbstractButton *button(QWidget &root, const QString &identifier)
    {
        return root.findChild<QAbstractButton *>(identifier);
    }

    // Nothing is granted here, whatever this machine's sound server would say.
    static AppStateDependencies refused()
    {
        // The hooks capture nothing, so they stay valid after this function has returned and the
        // store has taken them over.
        AppStateDependencies dependencies;
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::denied; };
        dependencies.hooks.screenRecordingPermissionOverride
            = [](TaskContext) -> QCoro::Task<bool> { co_return false; };
        return dependencies;
    }

    // The order of these three matters: the store is built inside the temporary home and the
    // presentation over the store, and they are destroyed the other way round.
    test::TempHome home;
    AppState store { refused() };
    Presentation presentation { store };
};

TEST_F(RecordingSetupPanelTest, aNewUserSeesTheChecklistAndHidingLeavesTheBlockingSentence)
{
    RecordingSetupPanel panel(presentation.setup());
    panel.resize(560, 900);
    panel.show();
    // Showing the panel checks the permissions again; the store starts out assuming the microphone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presentation.setup().snapshot().microphoneGranted; }, 5000));
    turn();

    ASSERT_TRUE(panel.isExpanded());
    EXPECT_EQ(panel.accessibleName(), u"Before your first recording"_s);
    // Both permissions are refused, and the footer names the microphone.
    EXPECT_EQ(panel.footerText(), u"Recording needs access to your microphone."_s);
    EXPECT_TRUE(panel.microphoneRow()->isVisible());
    EXPECT_TRUE(panel.systemAudioRow()->isVisible());
    EXPECT_TRUE(panel.captureRow()->isVisible());
    EXPECT_FALSE(panel.relaunchRow()->isVisible()) << "no check has run";
    EXPECT_EQ(panel.captureRow()->statusText(), u"Not run yet"_s);
    EXPECT_EQ(panel.captureRow()->buttonText(), u"Run test"_s);
    EXPECT_EQ(panel.microphoneRow()->control(), SetupPanelText::PermissionControl::enable);
    // The on-device route (the default) lists the model with its one-time download.
    const bool onDevice = presentation.setup().snapshot().model.kind != RecordingReadiness::ModelState::Kind::notNeeded;
    // The row shows exactly when the chosen route needs a local model, so the expectation is taken
    // from the snapshot and not fixed.
    EXPECT_EQ(panel.modelRow()->isVisible(), onDevice);
    if (onDevice)
        EXPECT_EQ(panel.modelRow()->detail(),
            u"Private, "_s + presentation.setup().modelDownloadSize() + u" once, then offline."_s);

    QTest::mouseClick(button(panel, u"setup.hide"_s), Qt::LeftButton);
    turn();
    EXPECT_FALSE(panel.isExpanded());
    // Only the beginning is compared: the title, the state and the start of the same blocking
    // sentence the footer showed while the panel was open.
    EXPECT_TRUE(panel.collapsedText().startsWith(u"Audio setup · Not finished · Recording needs"_s))
        << panel.collapsedText().toStdString();
    QAbstractButton *open = button(panel, u"setup.open"_s);
    ASSERT_TRUE(open && open->isVisible());
    EXPECT_EQ(open->text(), u"Set up"_s);
    EXPECT_EQ(open->accessibleName(), u"Open audio setup"_s);

    QTest::mouseClick(open, Qt::LeftButton);
    turn();
    EXPECT_TRUE(panel.isExpanded());
}

TEST_F(RecordingSetupPanelTest, otherPartsOfTheAppOpenItButTheTourKeepsItCollapsed)
{
    RecordingSetupPanel panel(presentation.setup());
    panel.show();
    // Folded by hand first, so that the request below is what opens it.
    presentation.setup().hide();
    ASSERT_FALSE(panel.isExpanded());

    // The settings window's audio check.
    store.navigation().requestAudioSetup();
    turn();
    EXPECT_TRUE(panel.isExpanded());

    // An active tour outranks the user's own choice, so the panel folds although it was just asked
    // to open.
    presentation.navigation().setTourPresence({ .isActive = true, .isWaitingForSetup = false });
    turn();
    EXPECT_FALSE(panel.isExpanded());
    // Asked for while the tour is active, this changes nothing visible yet. It is remembered and
    // takes effect once the tour's presence is reset.
    store.navigation().requestAudioSetup();
    turn();
    EXPECT_FALSE(panel.isExpanded()) << "the request is kept, the tour still wins";
    presentation.navigation().setTourPresence({});
    turn();
    EXPECT_TRUE(panel.isExpanded()) << "the choice made during the tour counts after it";

    // Waiting for setup is not the same as an active tour: it adds a closing sentence to the
    // footer, and whatever comes before that sentence is left open.
    presentation.navigation().setTourPresence({ .isActive = false, .isWaitingForSetup = true });
    turn();
    EXPECT_TRUE(panel.footerText().endsWith(u"Show me around starts as soon as setup is ready."_s));
}

TEST_F(RecordingSetupPanelTest, understandingStoresTheAffirmationAndDismissesTheConsentSheet)
{
    RecordingSetupPanel panel(presentation.setup());
    panel.show();
    turn();
    store.recording().setShowRecordingConsent(true);
    QAbstractButton *understand = nullptr;
    // Found by its text, since the test relies on no object name for it. The assertion below
    // covers the case where no button matches.
    for (QAbstractButton *candidate : panel.findChildren<QAbstractButton *>())
        if (candidate->text() == u"I understand"_s)
            understand = candidate;
    ASSERT_TRUE(understand && understand->isVisible());

    QTest::mouseClick(understand, Qt::LeftButton);
    turn();
    // One click has to reach three places: the stored preference, the store's flag for the sheet
    // and the facade's snapshot.
    EXPECT_TRUE(store.userDefaults().boolValue(u"consent.recording"_s));
    EXPECT_FALSE(store.recording().showRecordingConsent().value());
    EXPECT_TRUE(presentation.setup().snapshot().affirmed);
    EXPECT_FALSE(understand->isVisible()) << "the card reads Affirmed now";
}

TEST_F(RecordingSetupPanelTest, theKeyringIsProbedOffTheMainThreadAndNeverBlocksReadiness)
{
    const Qt::HANDLE main = QThread::currentThreadId();
    // Atomic because the keyring callback writes it on another thread while this one reads it. It
    // is declared before the facade, so it outlives the callback's owner.
    std::atomic<bool> onWorker = false;
    SetupFacade setup(store, nullptr, [&] {
        onWorker = QThread::currentThreadId() != main;
        return SetupPanelText::KeyringState::locked;
    });
    RecordingSetupPanel panel(setup);
    panel.show();
    // The answer comes back from the worker thread, so a single turn might be too early.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.keyringRow()->statusText() == u"Locked"_s; }, 5000));
    EXPECT_TRUE(onWorker);
    // Something still blocks recording here, so there is a sentence to look at, and the locked
    // keyring must not be part of it.
    const std::optional<QString> blocked = RecordingReadiness::startBlockedReason(setup.snapshot());
    ASSERT_TRUE(blocked);
    EXPECT_FALSE(blocked->contains(u"keyring"_s, Qt::CaseInsensitive));
}

TEST(RecordingSetupPanelModelRow, aFailedPreparationShowsItsWholeReasonWrappedAcrossTheCard)
{
    const QString reason = u"The model file ggml-base.bin couldn't be downloaded: Host huggingface.co not found. "
                           u"Connect to the network and retry."_s;
    ModelWarmupRow row;
    row.resize(560, 200);
    row.update(RecordingReadiness::ModelState::failed(reason), u"~140 MB"_s, std::nullopt, std::nullopt);
    row.show();
    turn();
    // The row's height depends on its width once the reason wraps, so it is sized again after
    // being shown. A layout without height for width reports no positive value, and the size hint
    // is used then.
    row.resize(560, row.heightForWidth(560) > 0 ? row.heightForWidth(560) : row.sizeHint().height());
    turn();
    auto *failure = row.findChild<QLabel *>(u"setup.model.failure"_s);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), reason) << "the whole reason, not a cut of it";
    EXPECT_TRUE(failure->wordWrap());
    EXPECT_GE(failure->height(), failure->heightForWidth(failure->width())) << "every wrapped line shows";
    // Without this the check above would prove little, as a reason that fits on one line passes it
    // trivially.
    EXPECT_GT(failure->height(), failure->fontMetrics().lineSpacing()) << "this reason takes more than one line";

    // The label found earlier is used again, so an update has to hide it in place and not replace
    // it.
    row.update(RecordingReadiness::ModelState::ready(), u"~140 MB"_s, std::nullopt, std::nullopt);
    EXPECT_FALSE(failure->isVisible()) << "no failure, no reason";
}

// Every line of the panel during each step of the download reads whole inside the panel: at the
// width the main window gives it and at the narrowest window, open and folded to its status line.
TEST(RecordingSetupPanelModelRow, eachStepOfTheDownloadReadsWholeInsideThePanel)
{
    // Each scene is a function that builds a new host widget. Four scenes at two widths make eight
    // passes, and none inherits sizes from the one before.
    const std::pair<const char *, std::unique_ptr<QWidget> (*)()> scenes[] = {
        { "downloading", &SetupPanelScenes::downloading },
        { "checking", &SetupPanelScenes::checking },
        { "converting", &SetupPanelScenes::converting },
        { "folded, downloading", &SetupPanelScenes::collapsedDownloading },
    };
    for (const auto &[name, make] : scenes) {
        for (const int width : { 680, 480 }) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            const std::unique_ptr<QWidget> host = make();
            const int height = host->heightForWidth(width);
            host->resize(width, height > 0 ? height : host->sizeHint().height());
            host->show();
            turn();
            // Layout work set off during the first turn gets a second one to finish before
            // anything is measured.
            turn();
            const auto *panel = host->findChild<RecordingSetupPanel *>();
            ASSERT_NE(panel, nullptr);
            const QList<QLabel *> progress = panel->findChildren<QLabel *>(u"setup.model.progress"_s);
            // Makes sure the scene really shows a progress text. Otherwise the loop below could
            // pass on the other labels alone.
            ASSERT_TRUE(std::any_of(progress.cbegin(), progress.cend(),
                [&](const QLabel *label) { return label->isVisibleTo(host.get()); }));
            for (const QLabel *label : panel->findChildren<QLabel *>()) {
                if (!label->isVisibleTo(host.get()) || label->text().isEmpty())
                    continue;
                // Moves the label's rectangle into the panel's coordinates, because labels sit
                // inside nested rows. A label 400 wide that starts at 100 would stick out of a
                // panel 480 wide.
                const QRect inPanel(label->mapTo(panel, QPoint(0, 0)), label->size());
                EXPECT_TRUE(panel->rect().contains(inPanel)) << label->text().toStdString();
                // A wrapped label may be narrower than its text, since the text goes on in the
                // next line. One that does not wrap is cut off as soon as its contents are
                // narrower than the whole text.
                if (!label->wordWrap())
                    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                        << label->text().toStdString();
            }
        }
    }
}

TEST(RecordingSetupPanelEnable, enableRemembersTheAskReportsTheOutcomeAndOffersSettingsAfter)
{
    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppStateDependencies dependencies;
    // The list is declared before the store, so the callback's reference stays good for as long as
    // the store can report events.
    dependencies.analytics = [&](const AnalyticsEvent &event) { events.append(event); };
    AppState store(std::move(dependencies));
    // The second callback stands in for starting a program: it reports success and launches
    // nothing.
    SetupFacade setup(
        store, nullptr, [] { return SetupPanelText::KeyringState::unavailable; },
        [](const QStringList &) { return true; });
    RecordingSetupPanel panel(setup);
    panel.show();
    ASSERT_FALSE(setup.askedMicrophone());

    // Whatever the sound server answers here, the answer is reported once and the ask remembered.
    Q_EMIT panel.microphoneRow()->enableClicked();
    // Holds as soon as the signal returns, before any turn of the loop, whereas the outcome below
    // has to be waited for.
    EXPECT_TRUE(setup.askedMicrophone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 10000));
    EXPECT_EQ(events.first().kind, AnalyticsEvent::Kind::permissionResult);
    EXPECT_EQ(events.first().permissionKind, AnalyticsEvent::PermissionKind::microphone);
    // Depends on what is installed on this machine, so it is passed into the expected control
    // instead of being assumed.
    const bool program = !setup.settingsCommand(PermissionPrompt::Kind::microphone).isEmpty();
    // The row follows the refreshed grant: "Granted", or, asked once, the settings panel when installed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Read again on each poll, because the grant can change while waiting. The second
            // argument is true because the microphone has been asked for by now. With no grant and
            // a settings program present, the row should offer the settings.
            const bool granted = store.readiness().current().microphoneGranted;
            return panel.microphoneRow()->control() == SetupPanelText::permissionControl(granted, true, program);
        },
        5000));
}

// A track that delivers the given levels as soon as it starts, on the caller's thread.
class LevelsSource final : public CaptureProbeSource
{
public:
    explicit LevelsSource(QList<double> levels)
        : m_levels(std::move(levels))
    { }
    // The handler is used only while start runs and is not kept, so stop has nothing to undo. An
    // empty list gives a track that starts normally and never reports a level.
    QCoro::Task<void> start(TaskContext, LevelHandler onLevel) override
    {
        for (const double level : m_levels)
            onLevel(level);
        co_return;
    }
    QCoro::Task<void> stop(TaskContext) override { co_return; }

private:
    QList<double> m_levels;
};

TEST(RecordingSetupPanelChecks, onlyTheMicrophoneHeardNamesTheOutputAndOffersANewCheckNotARelaunch)
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    // Both grants are set by hand and readiness is refreshed, so that missing permissions cannot
    // be why the second track is silent.
    store.recording().setMicGranted(true);
    store.recording().setSystemCaptureGranted(true);
    store.readiness().refresh();
    // The first track delivers eight levels of 0.5 and the second none, which has to end in the
    // verdict micOnly.
    auto probe = std::make_unique<CaptureProbeRunner>(std::make_shared<LevelsSource>(QList<double>(8, 0.5)),
        std::make_shared<LevelsSource>(QList<double>()), std::chrono::milliseconds(50), nullptr);
    SetupFacade setup(store, std::move(probe), [] { return SetupPanelText::KeyringState::unlocked; });
    // Switched before the panel is shown, as the grants set by hand above have to survive showing
    // it.
    setup.setChecksLive(false);
    RecordingSetupPanel panel(setup);
    panel.show();
    ASSERT_FALSE(panel.relaunchRow()->isVisible());

    Q_EMIT panel.captureRow()->startClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup.probe().verdict().has_value(); }, 5000));
    // The verdict is known to the probe first, and the rows follow at the next turn.
    turn();
    EXPECT_EQ(setup.probe().verdict(), CaptureProbe::Verdict::micOnly);
    EXPECT_TRUE(panel.relaunchRow()->isVisible());
    EXPECT_EQ(panel.relaunchRow()->title(), u"Played audio and still nothing heard?"_s);
    EXPECT_TRUE(panel.relaunchRow()->detail().contains(u"listened to"_s));
    EXPECT_EQ(panel.captureRow()->buttonText(), u"Run again"_s);

    // Without a monitor to record from the advice is the permission card's, not this one.
    store.recording().setSystemCaptureGranted(false);
    // The check is not run again: taking the grant away is enough to hide the row, even though a
    // verdict was reached before.
    turn();
    EXPECT_FALSE(panel.relaunchRow()->isVisible());
}

TEST(RecordingSetupPanelChecks, theLastRequirementInPlaceCollapsesThePanelEvenWhenOpened)
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    store.recording().setMicGranted(true);
    store.recording().setSystemCaptureGranted(true);
    store.readiness().refresh();
    SetupFacade setup(store, nullptr, [] { return SetupPanelText::KeyringState::unavailable; });
    setup.setChecksLive(false);
    RecordingSetupPanel panel(setup);
    panel.show();
    // Opens it by explicit choice, although it is expanded already. This shows that the choice
    // does not keep the panel open once setup is complete.
    setup.open();
    ASSERT_TRUE(panel.isExpanded());

    // With both grants in place, the affirmation is the one requirement left, so this call changes
    // readiness.
    setup.affirm();
    turn();
    EXPECT_FALSE(panel.isExpanded()) << "readiness changed, so the choice was cleared";
    EXPECT_FALSE(panel.collapsedText().contains(u"Not finished"_s)) << panel.collapsedText().toStdString();
    QAbstractButton *open = panel.findChild<QAbstractButton *>(u"setup.open"_s);
    ASSERT_TRUE(open);
    // The button that reads "Set up" on an unfinished setup offers a new check on a finished one.
    EXPECT_EQ(open->text(), u"Check again"_s);
    EXPECT_EQ(open->accessibleName(), u"Open audio setup and check again"_s);

    // Losing a permission later opens the checklist again.
    store.recording().setMicGranted(false);
    turn();
    EXPECT_TRUE(panel.isExpanded());
}

TEST(RecordingSetupPanelChecks, theSettingsPanelIsOfferedOnlyWhenInstalledAndRunsAsAnArgumentList)
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    store.recording().setMicGranted(false);
    store.readiness().refresh();
    // Both permissions count as already asked for, so a row can move from Enable to the settings
    // as soon as a program for them is found.
    store.userDefaults().setBool(u"onboarding.askedMicrophone"_s, true);
    store.userDefaults().setBool(u"onboarding.askedScreenRecording"_s, true);
    QList<QStringList> launched;
    SetupFacade setup(
        store, nullptr, [] { return SetupPanelText::KeyringState::unlocked; },
        [&](const QStringList &command) {
            // Keeps each command for the comparison at the end and reports success without
            // starting anything.
            launched.append(command);
            return true;
        });
    setup.setChecksLive(false);

    const QByteArray path = qgetenv("PATH");
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // From here until the old value is put back, a search of PATH sees only the temporary folder,
    // which is still empty. It is set before the panel is built, so the first lookup finds no
    // settings program whatever this machine has installed.
    qputenv("PATH", QFile::encodeName(bin.path()));
    RecordingSetupPanel panel(setup);
    panel.show();
    EXPECT_EQ(panel.microphoneRow()->control(), SetupPanelText::PermissionControl::enable)
        << "no settings program: Enable checks again";
    // Called directly, as the row shows Enable and offers no way to the settings. With no program
    // found there is no command to launch.
    setup.openSettings(PermissionPrompt::Kind::microphone);
    EXPECT_TRUE(launched.isEmpty());

    QFile program(bin.filePath(u"gnome-control-center"_s));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // Written, closed and made executable for its owner, so that a search of PATH can take it for
    // a program.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Installed while the user was away: found when they come back to the app.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // No turn is run after the signal, so the facade has to search again and the rows have to
    // change while it is being delivered.
    EXPECT_EQ(panel.microphoneRow()->control(), SetupPanelText::PermissionControl::openSettings);
    EXPECT_EQ(panel.systemAudioRow()->control(), SetupPanelText::PermissionControl::openSettings);
    Q_EMIT panel.systemAudioRow()->openSettingsClicked();
    Q_EMIT panel.microphoneRow()->openSettingsClicked();
    qputenv("PATH", path);
    // The order follows the two signals: system audio asks for the sound page, then the microphone
    // for its own. Program and page stay separate list items, so no shell has to split them.
    EXPECT_EQ(launched,
        (QList<QStringList> {
            { u"gnome-control-center"_s, u"sound"_s }, { u"gnome-control-center"_s, u"microphone"_s } }));
}

TEST_F(RecordingSetupPanelTest, theMeetingColumnShowsThePanelOnlyBeforeACall)
{
    // The fixture starts no recording, so the column is in its state before a call and the panel
    // has to be visible inside it.
    MeetingColumn column(presentation, 180);
    column.resize(640, 760);
    column.show();
    turn();
    auto *panel = column.findChild<RecordingSetupPanel *>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
}

} // namespace

} // namespace VELMORA_UNITY_ID
