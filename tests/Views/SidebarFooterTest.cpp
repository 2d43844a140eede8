/*
 * Checks the sidebar footer's status chip, account control and settings button against the state
 * of a real store. A test changes that state through Seam, or overrides account availability on
 * the footer itself, and reads the widgets afterwards, running turn first wherever the change
 * comes from the store. The footer is a child of a plain host widget that is shown, because
 * isVisible is true only when the ancestors are visible too. The host also carries the settings
 * action that the last test expects the button to trigger.
 */
#include "Views/SidebarFooter.h"

#include "Presentation/AccountFacade.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/Presentation.h"
#include "Views/SignInSheet.h"
#include "Views/ThemedWidgets.h"
#include "support/TempHome.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

namespace {

class SidebarFooterTest : public testing::Test
{
protected:
    // The footer becomes a child of host, which deletes it, so the raw pointer must not be deleted
    // here. The host is shown last because children that exist by then appear with it, while one
    // added later would need its own show call.
    SidebarFooterTest()
    {
        host.resize(480, 48);
        footer = new SidebarFooter(presentation, &host);
        footer->resize(480, 40);
        host.show();
    }
    // Delivers events already posted to objects first, then whatever else is pending, so that
    // store changes reach the footer before a check.
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    // Declared after the presentation, so the host and the footer in it are destroyed while the
    // presentation still exists.
    QWidget host;
    SidebarFooter *footer = nullptr;
};

TEST_F(SidebarFooterTest, theChipFollowsTheRecordingStatusAndNeverShowsTheErrorMessage)
{
    // No text means the chip is hidden, as it is for both idle and recording. One footer runs
    // through all the cases in order, so the chip also has to reappear for starting after two
    // hidden states. The error comes last and is the only case that shows danger.
    const struct
    {
        Status status;
        std::optional<QString> text;
        bool danger;
    } cases[] = {
        { { Status::idle }, std::nullopt, false },
        { { Status::recording }, std::nullopt, false },
        { { Status::starting }, u"Starting…"_s, false },
        { { Status::paused }, u"Paused"_s, false },
        { { Status::stopping }, u"Stopping…"_s, false },
        { Status::makeError(u"The microphone is gone"_s), u"Needs attention"_s, true },
    };
    for (const auto &test : cases) {
        Seam::setStatus(store, test.status);
        turn();
        EXPECT_EQ(footer->statusChip()->isVisible(), test.text.has_value()) << int(test.status.kind);
        if (!test.text)
            continue;
        EXPECT_EQ(footer->statusText()->text(), *test.text);
        EXPECT_EQ(footer->chipShowsDanger(), test.danger);
        // The error's own message contains this word, so looking through every label catches it
        // wherever in the footer it might turn up.
        for (const QLabel *label : footer->findChildren<QLabel *>())
            EXPECT_FALSE(label->text().contains(u"microphone"_s));
    }
    // The settings button stays at the trailing end in every state.
    EXPECT_TRUE(footer->settingsButton()->isVisible());
    EXPECT_EQ(footer->settingsButton()->accessibleName(), u"Settings"_s);
    EXPECT_EQ(footer->settingsButton()->toolTip(), u"Settings (Ctrl+,)"_s);
    // right() is left + width - 1, so a button that touches the end of a 480 px footer has its
    // right at 479.
    EXPECT_GE(footer->settingsButton()->geometry().right(), footer->width() - 1);
}

TEST_F(SidebarFooterTest, theAccountControlIsTheSignInButtonOrTheAccountMenu)
{
    // Without an override the configured backend decides.
    EXPECT_EQ(footer->signInButton()->isVisible(), presentation.account().accountBackendAvailable());
    EXPECT_FALSE(footer->accountButton()->isVisible());
    // Checked without a turn, so the override has to take effect within the call.
    footer->setAccountAvailable(false);
    EXPECT_FALSE(footer->signInButton()->isVisible());
    footer->setAccountAvailable(true);
    turn();
    ASSERT_TRUE(footer->signInButton()->isVisible());
    EXPECT_EQ(footer->signInButton()->accessibleName(), u"Sign in"_s);
    EXPECT_EQ(footer->signInButton()->toolTip(), u"Sign in to your account."_s);
    // Being paused is enough to bring the longer tooltip.
    Seam::setStatus(store, Status { Status::paused });
    turn();
    EXPECT_EQ(footer->signInButton()->toolTip(),
        u"Sign in to your account. Your call keeps recording — signing in never stops it."_s);

    // Pressing it presents the sign-in sheet over the window, once.
    QTest::mouseClick(footer->signInButton(), Qt::LeftButton);
    // The click returns while the sheet is up, so presenting it must not block: a nested modal
    // loop would keep the test from getting here.
    ASSERT_TRUE(footer->signInSheet());
    SignInSheet *sheet = footer->signInSheet();
    QTest::mouseClick(footer->signInButton(), Qt::LeftButton);
    // The second click must leave the first sheet in place rather than build another.
    EXPECT_EQ(footer->signInSheet(), sheet);
    sheet->reject();

    // Connected with no email set yet, so the button and the menu use general wording until the
    // address arrives below.
    Seam::setKestromConnected(store, true);
    turn();
    EXPECT_FALSE(footer->signInButton()->isVisible());
    ASSERT_TRUE(footer->accountButton()->isVisible());
    EXPECT_EQ(footer->accountButton()->accessibleName(), u"Account: signed in"_s);
    EXPECT_EQ(footer->accountButton()->toolTip(), u"Account"_s);
    EXPECT_EQ(footer->accountMenu()->actions().first()->text(), u"Signed in"_s);
    Seam::setKestromEmail(store, u"ana@example.com"_s);
    turn();
    EXPECT_EQ(footer->accountButton()->accessibleName(), u"Account: ana@example.com"_s);
    EXPECT_EQ(footer->accountButton()->toolTip(), u"ana@example.com"_s);
    EXPECT_EQ(footer->accountMenu()->actions().first()->text(), u"ana@example.com"_s);
    EXPECT_EQ(footer->signOutAction()->text(), u"Sign out"_s);

    // Availability outranks sign-in: the store is still connected, yet the account button goes,
    // and the settings button is unaffected.
    footer->setAccountAvailable(false);
    EXPECT_FALSE(footer->accountButton()->isVisible());
    EXPECT_TRUE(footer->settingsButton()->isVisible());
}

TEST_F(SidebarFooterTest, theSettingsButtonUsesTheWindowsSettingsItem)
{
    // Nothing here connects the button to this action, so its object name is the link between them
    // and has to stay the same on both sides. The action is created after the footer, which means
    // the footer cannot look it up just once in its constructor.
    auto *settings = new QAction(u"Settings…"_s, &host);
    settings->setObjectName(u"main.menu.settings"_s);
    QSignalSpy opened(settings, &QAction::triggered);
    QTest::mouseClick(footer->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
