/*
 * Checks the Connected Apps page, the card for the user's own MCP address and the memory server
 * section by finding widgets by object name and clicking them. A test puts the store or the
 * credential cache into the state it needs, builds the view, clicks, and reads the outcome from
 * the widget, the store or the clipboard. The clipboard and the credential cache live outside the
 * fixture, so what one test leaves there can reach the next.
 */
#include "Views/ConnectedAppsTab.h"
#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "DesignSystem/StyledButton.h"
#include "MCP/MemoryServerController.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/ConnectedAppsRules.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/MemoryServerSection.h"
#include "Views/OwnMCPCard.h"
#include "Views/SettingsRows.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Members are built in this order and destroyed in reverse: the temporary home exists before the
// store is constructed and outlasts it, and the presentation, which refers to the store, goes
// first. A page made inside a test body is gone before all three.
struct ConnectedAppsPage : testing::Test
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };

    template<typename T = QWidget> static T *find(QWidget &root, const QString &identifier)
    {
        // findChild searches the whole subtree by object name. The check below is EXPECT because
        // ASSERT returns without a value and does not compile in a function that returns a
        // pointer, so a missing widget is reported by name here and null still goes back to the
        // caller.
        T *found = root.findChild<T *>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }
};

TEST_F(ConnectedAppsPage, controlsWithNothingBehindThemAreDisabledWithTheirReason)
{
    ConnectedAppsTab page(presentation);
    EXPECT_EQ(page.width(), 560);

    struct Case
    {
        QString identifier;
        QString reason;
    };
    const Case cases[] = {
        { u"settings.connected.google.connect"_s, u"Google Workspace isn't available in this build"_s },
        { u"settings.connected.microsoft.connect"_s, u"Microsoft 365 isn't available in this build"_s },
    };
    for (const Case &c : cases) {
        QAbstractButton *button = find<QAbstractButton>(page, c.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled()) << c.identifier.toStdString();
        EXPECT_EQ(button->toolTip(), c.reason) << c.identifier.toStdString();
        EXPECT_FALSE(button->accessibleName().isEmpty());
    }
    auto *blocker = find<QLabel>(page, u"settings.connected.microsoft.blocker"_s);
    ASSERT_NE(blocker, nullptr);
    EXPECT_EQ(blocker->text(), u"Microsoft 365 isn't available in this build"_s);
    // The page is not shown in this test, so isVisible() would be false for its children;
    // isVisibleTo(&page) asks whether the label would appear once the page does.
    EXPECT_TRUE(find<QLabel>(page, u"settings.connected.google.unavailable"_s)->isVisibleTo(&page));
    EXPECT_TRUE(find<QLabel>(page, u"settings.connected.unavailable-summary"_s)
                    ->text()
                    .startsWith(u"Not in this build yet: "_s));

    // The selections still work while the build cannot connect: a checkbox writes the setting.
    auto *docs = find<QCheckBox>(page, u"settings.connected.google.service.docs"_s);
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->isChecked());
    // Five services are on by default; the click takes docs out and the other four stay in the
    // stored list, in alphabetical order.
    docs->click();
    EXPECT_EQ(store.userDefaults().stringList(u"google.enabledServices"_s),
        (QStringList { u"calendar"_s, u"forms"_s, u"sheets"_s, u"slides"_s }));
    auto *mail = find<QCheckBox>(page, u"settings.connected.microsoft.service.mail"_s);
    ASSERT_NE(mail, nullptr);
    EXPECT_FALSE(mail->isChecked());
}

TEST_F(ConnectedAppsPage, connectedSuitesOfferDisconnectAndTheStoreDisconnectsThem)
{
    appstate::StoreTestSeam::setGoogleConnected(store, true);
    appstate::StoreTestSeam::setMicrosoftConnected(store, true);
    ConnectedAppsTab page(presentation);
    auto *connectGoogle = find<QAbstractButton>(page, u"settings.connected.google.connect"_s);
    auto *disconnectGoogle = find<QAbstractButton>(page, u"settings.connected.google.disconnect"_s);
    auto *disconnectMicrosoft = find<QAbstractButton>(page, u"settings.connected.microsoft.disconnect"_s);
    ASSERT_TRUE(connectGoogle && disconnectGoogle && disconnectMicrosoft);
    EXPECT_FALSE(connectGoogle->isVisibleTo(&page));
    ASSERT_TRUE(disconnectMicrosoft->isVisibleTo(&page) && disconnectMicrosoft->isEnabled());
    disconnectMicrosoft->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(presentation.account().microsoftConnected());
    EXPECT_FALSE(disconnectMicrosoft->isVisibleTo(&page));

    ASSERT_TRUE(disconnectGoogle->isVisibleTo(&page) && disconnectGoogle->isEnabled());
    disconnectGoogle->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.googleWorkspace().connected().value());
    EXPECT_TRUE(connectGoogle->isVisibleTo(&page));
    EXPECT_FALSE(disconnectGoogle->isVisibleTo(&page));
}

TEST_F(ConnectedAppsPage, theAddressCopiesAsPlainTextAndTheButtonConfirms)
{
    ConnectedAppsTab page(presentation);
    auto *copy = find<StyledButton>(page, u"settings.connected.ownMCP.copy"_s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->accessibleName(), u"Copy MCP URL"_s);
    EXPECT_EQ(copy->text(), u"Copy"_s);
    // Other text goes on the clipboard first, so finding the address there afterwards proves that
    // this click put it there.
    QGuiApplication::clipboard()->setText(u"something else"_s);
    copy->click();
    const QString address = Config::publicMCPURL(Config::backendBaseURL());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(u"x-kde-passwordManagerHint"_s));
    EXPECT_EQ(copy->text(), u"Copied"_s);
    EXPECT_EQ(find<QLabel>(page, u"settings.connected.ownMCP.address"_s)->text(), address);
}

TEST(OwnMCPCardView, withoutABackendTheCardSaysWhatItNeedsAndOffersNoAddress)
{
    QWidget window;
    // The window owns the card and deletes it. Showing the window makes isVisible() meaningful for
    // the card's children, which it would not be in an unshown one.
    auto *card = new OwnMCPCard(false, &window);
    window.show();
    QCoreApplication::processEvents();
    auto *note = card->findChild<QLabel *>(u"settings.connected.ownMCP.unavailable"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), ConnectedAppsRules::ownMCPUnavailableText());
    EXPECT_FALSE(card->findChild<QAbstractButton *>(u"settings.connected.ownMCP.copy"_s)->isVisible());
    for (QLabel *label : card->findChildren<QLabel *>()) {
        if (!label->isVisible())
            continue;
        EXPECT_FALSE(label->text().contains(u"https://"_s)) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(u"account email"_s)) << label->text().toStdString();
    }
    // A base URL made of spaces counts as no backend, just like the false passed to the card
    // above.
    EXPECT_FALSE(ConnectedAppsRules::ownMCPServed(u"  "_s));
    EXPECT_TRUE(ConnectedAppsRules::ownMCPServed(u"https://backend.example"_s));
}

TEST_F(ConnectedAppsPage, memoryServerCopyIsMarkedSecretAndClearedAfterItsTime)
{
    ConnectedAppsSettingsFacade &facade = presentation.connectedAppsSettings();
    {
        MemoryServerSection signedOut(facade);
        auto *toggle = find<QAbstractButton>(signedOut, u"settings.memoryServer.toggle"_s);
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_EQ(toggle->toolTip(), u"Sign in to an account before sharing its meeting memory."_s);
        EXPECT_FALSE(find<QAbstractButton>(signedOut, u"settings.memoryServer.copyConfig"_s)->isVisibleTo(&signedOut));
    }

    KestromSession session;
    session.accessToken = u"at-1"_s;
    session.userID = u"u-7"_s;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    Config::credentialCache().setKestromSession(session);
    // The session went straight into the credential cache, past the facade, so the facade has to
    // read it again before the new section asks whether sharing is possible.
    facade.reseed();

    // The last argument is how long the copied configuration may stay on the clipboard; 50 ms lets
    // the test watch it being cleared.
    MemoryServerSection section(facade, nullptr, std::chrono::milliseconds(50));
    section.show();
    auto *toggle = find<QAbstractButton>(section, u"settings.memoryServer.toggle"_s);
    ASSERT_TRUE(toggle && toggle->isEnabled());
    toggle->click();
    // The server does not have to be up when click() returns, so the test runs the event loop
    // until it is, for at most ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.memoryServer().isRunning(); }, 10000));
    QCoreApplication::processEvents();
    auto *copy = find<StyledButton>(section, u"settings.memoryServer.copyConfig"_s);
    ASSERT_TRUE(copy && copy->isVisible());

    copy->click();
    // The clipboard owns this object. Both reads of it come before the event loop runs again, so
    // the 50 ms clearing cannot replace the contents in between.
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->data(u"x-kde-passwordManagerHint"_s), QByteArrayLiteral("secret"));
    EXPECT_EQ(copied->text(), *facade.memoryServerClientConfig());
    QCoreApplication::processEvents();
    EXPECT_EQ(copy->text(), u"Copied"_s);
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().isEmpty(); }, 5000))
        << "the configuration holds the access token: it does not stay on the clipboard";

    // Something copied afterwards is the user's: the clearing leaves it alone.
    copy->click();
    // The second copy's clearing is still pending when this text replaces it. Waiting 150 ms,
    // three times the clearing delay, lets it come due, and the text must survive.
    QGuiApplication::clipboard()->setText(u"the user's own text"_s);
    QTest::qWait(150);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"the user's own text"_s);

    toggle->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.memoryServer().isRunning());
    EXPECT_FALSE(copy->isVisibleTo(&section));
    // The cache is reached through a static call and outlives this test's store, so the session is
    // taken out again; otherwise a later test could start signed in.
    Config::credentialCache().setKestromSession(std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
