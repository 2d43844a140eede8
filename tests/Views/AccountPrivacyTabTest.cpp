/*
 * Drives the account and privacy page over a rebuilt AppState, with import batches and exported
 * bundles kept in the test's folder. State, presentation and page form a chain, each built on the
 * one before, so they are created in that order and torn down in reverse. Tests click controls
 * found by name, answer confirmations through the buttons' names and compare the stored state once
 * the event loop has run. Save panels are modal, so their answer is queued with answerNextPanel
 * before the click that opens them.
 */
#include "Views/AccountPrivacyTab.h"

#include "../AppState/AppStateTestFixture.h"
#include "AppState/AccountScope/AccountScope.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Presentation/AccountPrivacySettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/SignInSheet.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The page over a store whose import batches live in the test's folder, shown off screen.
class AccountPrivacyPage : public StoreFixture
{
protected:
    AccountPrivacyPage()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        // The test keeps its own share of this store, so it can add a batch and read back what
        // Undo changed.
        dependencies.importBatchStore = batches;
        rebuildStore(std::move(dependencies));
        presentation = std::make_unique<Presentation>(*state);
    }
    ~AccountPrivacyPage() override
    {
        // The page was built on the presentation and that on the state, so they go in this order.
        // state belongs to the base class and is released here while this class's members still
        // exist.
        page.reset();
        presentation.reset();
        state.reset();
    }

    AccountPrivacyTab &shownPage()
    {
        page = std::make_unique<AccountPrivacyTab>(*presentation);
        // Qt treats the page as shown, so visibility and events work, but no window appears.
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->show();
        return *page;
    }

    template<typename T = QAbstractButton> T *find(const QString &name) const { return page->findChild<T *>(name); }

    static QStringList errorsOf(const QByteArray &bundle)
    {
        QStringList errors;
        // Input that is not JSON passes through as null values and ends as an empty list, not as
        // an error.
        for (const QJsonValue &error : QJsonDocument::fromJson(bundle).object().value(u"recentErrors"_s).toArray())
            errors.append(error.toString());
        return errors;
    }

    // Answers the next save panel as the user would: picks `path`, or cancels without one;
    // `meanwhile` runs while the panel is open.
    void answerNextPanel(const std::optional<QString> &path, std::function<void()> meanwhile = {})
    {
        // Call this before the click: the timer fires inside the event loop that runs while the
        // panel is open. Parented to the page, it is gone with the page if no panel ever comes.
        auto *poll = new QTimer(page.get());
        // path and meanwhile are copied, since the timer fires after this function has returned.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, path, meanwhile] {
            auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // No file dialog yet, or another modal window: the next tick looks again.
            if (!panel)
                return;
            // Stopped before acting, so that events handled by meanwhile or by closing the panel
            // cannot answer twice. deleteLater, because the timer is still delivering this signal.
            poll->stop();
            poll->deleteLater();
            if (meanwhile)
                meanwhile();
            if (path) {
                panel->selectFile(*path);
                // The cast gets at accept, which is public in QDialog but protected in
                // QFileDialog; being virtual, it still reaches the panel's version.
                static_cast<QDialog *>(panel)->accept(); // the panel's own check of the name runs
            } else {
                panel->reject();
            }
        });
        poll->start(10);
    }

    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(home.path() + u"/Imports"_s);
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<AccountPrivacyTab> page;
};

TEST_F(AccountPrivacyPage, undoAsksFirstAndOnlyTheConfirmationUndoes)
{
    HistoryImportBatch batch;
    batch.id = QUuid::createUuid();
    batch.tool = u"otter"_s;
    // Batches are listed by owner, so this has to be the current scope's owner for the page to
    // find it.
    batch.ownerAccountID = state->accountScope().historyOwnerID();
    batch.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    batch.chatEntryIDs = { u"chat-1"_s };
    batches->save(batch);

    shownPage();
    QAbstractButton *undo = find(u"settings.import.undo-last"_s);
    ASSERT_TRUE(undo);
    ASSERT_TRUE(waitUntil([&] { return undo->isVisibleTo(page.get()); })) << "the row appears once listed";
    EXPECT_TRUE(find<QLabel>(u"settings.import.last-import"_s)->text().startsWith(u"1 from Otter · "_s));

    // Reads the store rather than the page. value(0) of an empty list gives a default batch
    // instead of failing.
    const auto undone = [&] { return batches->list(batch.ownerAccountID).value(0).undoneAt.has_value(); };
    // Cancel goes first: the row has to survive it for the second click to find.
    for (const QString &answer : { u".cancel"_s, u".action"_s }) {
        SCOPED_TRACE(answer.toStdString());
        undo->click();
        auto *question = find<QMessageBox>(u"settings.import.undo-last.confirm"_s);
        ASSERT_TRUE(question) << "Undo asks first";
        EXPECT_TRUE(question->isVisible());
        EXPECT_FALSE(undone()) << "nothing is undone before the answer";
        question->findChild<QAbstractButton *>(u"settings.import.undo-last.confirm"_s + answer)->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(undone(), answer == u".action"_s);
    }
    EXPECT_TRUE(waitUntil([&] { return !undo->isVisibleTo(page.get()); })) << "the undone batch's row goes";
}

TEST_F(AccountPrivacyPage, signInOpensTheSheetAndTheRowsThatCannotActSayWhy)
{
    shownPage();
    QAbstractButton *signIn = find(u"settings.account.sign-in"_s);
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->isVisibleTo(page.get()));
    EXPECT_FALSE(find(u"settings.account.sign-out"_s)->isVisibleTo(page.get()));
    signIn->click();
    auto *sheet = page->findChild<SignInSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();

    const struct
    {
        QString button;
        QString reason;
    } rows[] = {
        { u"settings.account.delete"_s, u"Sign in to delete your account."_s },
        { u"settings.account.delete-synced-meetings"_s,
            u"Sign in to delete the meeting copies synced to your account."_s },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button.toStdString());
        QAbstractButton *button = find(row.button);
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->isEnabled()) << "never a button that leads nowhere";
        // The explanation is found by the button's own name plus .reason, so the two names must
        // stay in step.
        auto *reason = find<QLabel>(row.button + u".reason"_s);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->text(), row.reason);
        EXPECT_TRUE(reason->isVisibleTo(page.get()));
    }
}

TEST_F(AccountPrivacyPage, deletingTheAccountAsksFirstAndAnEmailOnlySessionRefreshesItsIdentity)
{
    AppStateDependencies dependencies;
    dependencies.credentialStore = std::make_shared<InMemoryKeychainStore>(keychain);
    dependencies.kestromSessionPersistence = persistence;
    // No backend: the deletion must not reach any network.
    dependencies.hooks.accountBackendURLOverride = QString();
    // Both were built on the old state, so they go before rebuildStore replaces it.
    page.reset();
    presentation.reset();
    rebuildStore(std::move(dependencies));
    presentation = std::make_unique<Presentation>(*state);

    KestromSession emailOnly = account(u"u-1"_s);
    // A session without a user id knows the account by email alone; deletion stays disabled until
    // the id is known.
    emailOnly.userID.reset();
    signIn(emailOnly);
    seam::setKestromConnected(*state, true);
    shownPage();
    QAbstractButton *remove = find(u"settings.account.delete"_s);
    QAbstractButton *refresh = find(u"settings.account.delete.refresh-identity"_s);
    ASSERT_TRUE(remove && refresh);
    ASSERT_TRUE(waitUntil([&] { return refresh->isVisibleTo(page.get()); })) << "the refresh comes first";
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(find<QLabel>(u"settings.account.delete.reason"_s)->text(),
        u"Refresh your sign-in to confirm this account before deleting it."_s);

    // The same account, now with its id: delete unlocks, and the refresh row and the reason
    // disappear.
    signIn(account(u"u-1"_s));
    seam::setKestromEmail(*state, u"u-1@example.com"_s);
    ASSERT_TRUE(waitUntil([&] { return remove->isEnabled(); }));
    EXPECT_FALSE(refresh->isVisibleTo(page.get()));
    EXPECT_FALSE(find<QLabel>(u"settings.account.delete.reason"_s)->isVisibleTo(page.get()));

    // Cancel first, to see that it starts nothing; the confirmed pass then begins the run awaited
    // below.
    for (const QString &answer : { u".cancel"_s, u".action"_s }) {
        SCOPED_TRACE(answer.toStdString());
        remove->click();
        auto *question = find<QMessageBox>(u"settings.account.delete.confirm"_s);
        ASSERT_TRUE(question) << "deleting asks first";
        EXPECT_EQ(question->windowTitle(), u"Delete your account?"_s);
        EXPECT_TRUE(question->text().endsWith(u"Meetings saved on this computer are not affected."_s));
        QAbstractButton *button = question->findChild<QAbstractButton *>(u"settings.account.delete.confirm"_s + answer);
        ASSERT_TRUE(button);
        if (answer == u".action"_s)
            EXPECT_EQ(button->text(), u"Delete account and all data"_s);
        button->click();
        QCoreApplication::processEvents();
        if (answer == u".cancel"_s)
            EXPECT_FALSE(state->contextState().accountDeletionInProgress.value()) << "nothing before the answer";
    }
    // Without a backend the run refuses before anything is sent and says so.
    ASSERT_TRUE(waitUntil([&] { return !state->contextState().accountDeletionInProgress.value(); }));
    EXPECT_EQ(state->contextState().lastError.value(), u"No backend is configured."_s);
    EXPECT_TRUE(Config::kestromSessionSnapshot().session) << "a refused deletion keeps the sign-in";
}

TEST_F(AccountPrivacyPage, turningSharingOffTurnsForwardingOffAndOnAgainLeavesItOff)
{
    state->userDefaults().setBool(u"analytics.thirdPartyConsent"_s, true);
    shownPage();
    QAbstractButton *share = find(u"settings.privacy.analytics"_s);
    QAbstractButton *forward = find(u"settings.privacy.analytics.thirdparty"_s);
    ASSERT_TRUE(share && forward);
    EXPECT_TRUE(share->isChecked());
    EXPECT_TRUE(forward->isChecked());
    EXPECT_TRUE(forward->isEnabled());

    share->click();
    EXPECT_FALSE(forward->isChecked());
    EXPECT_FALSE(forward->isEnabled());
    // The key records opting out, the reverse of the switch. One click has written both keys.
    EXPECT_EQ(state->userDefaults().boolean(u"funnel.optOut"_s), true);
    EXPECT_EQ(state->userDefaults().boolean(u"analytics.thirdPartyConsent"_s), false);
    auto captions = page->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(captions.cbegin(), captions.cend(),
        [](const QLabel *label) { return label->text() == u"Unavailable while usage data sharing is off."_s; }));

    // Sharing again unlocks the forwarding switch but does not restore the consent cleared above.
    share->click();
    EXPECT_TRUE(forward->isEnabled());
    EXPECT_FALSE(forward->isChecked()) << "forwarding waits for the user";
    EXPECT_EQ(state->userDefaults().boolean(u"funnel.optOut"_s), false);
}

TEST_F(AccountPrivacyPage, aCancelledPanelWritesNothingAndAnExportAfterAFailedOneSavesWithTheFailureAsItsError)
{
    seam::setLastError(*state, u"Mic went away"_s);
    shownPage();
    AccountPrivacySettingsFacade &facade = presentation->accountPrivacySettings();
    QAbstractButton *exportBundle = find(u"settings.support.exportBundle"_s);
    ASSERT_TRUE(exportBundle);
    // Names of the home folder's files before the panel; the same listing afterwards shows that
    // cancelling left no file there.
    const QStringList before = QDir(QDir::homePath()).entryList(QDir::Files);

    answerNextPanel(std::nullopt);
    exportBundle->click();
    EXPECT_FALSE(facade.exportingBundle());
    EXPECT_EQ(state->contextState().lastError.value(), u"Mic went away"_s);
    EXPECT_EQ(QDir(QDir::homePath()).entryList(QDir::Files), before) << "a cancelled panel writes nothing";

    // Calls the facade directly, past the panel, with a folder that does not exist, so that the
    // write fails.
    facade.exportSupportBundle(home.path() + u"/no-such-folder/bundle.json"_s);
    // Two waits: first the error must have been replaced, then the export must have ended, so that
    // the next one is not started on top of it.
    ASSERT_TRUE(waitUntil([&] { return state->contextState().lastError.value() != u"Mic went away"_s; }));
    ASSERT_TRUE(waitUntil([&] { return !facade.exportingBundle(); }));
    const QString failure = state->contextState().lastError.value().value_or(QString());
    ASSERT_TRUE(failure.startsWith(u"Could not save the support bundle: "_s)) << failure.toStdString();

    const QString saved = home.path() + u"/second.json"_s;
    answerNextPanel(saved);
    exportBundle->click();
    // The file may exist while the export is still finishing, so both conditions are needed.
    ASSERT_TRUE(waitUntil([&] { return !facade.exportingBundle() && QFile::exists(saved); }));
    EXPECT_TRUE(exportBundle->isEnabled());
    EXPECT_EQ(state->contextState().lastError.value(), failure) << "the second export adds no failure of its own";
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray errors = QJsonDocument::fromJson(file.readAll()).object().value(u"recentErrors"_s).toArray();
    // The failure replaced the microphone error in lastError, so the bundle lists the failure
    // alone.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().toString().startsWith(u"Could not save the support bundle: "_s))
        << "the earlier failure is the one recent error";
}

TEST_F(AccountPrivacyPage, theBundleDescribesTheClickNotTheMomentThePanelCloses)
{
    seam::setLastError(*state, u"At the click"_s);
    shownPage();
    AccountPrivacySettingsFacade &facade = presentation->accountPrivacySettings();
    const QString saved = home.path() + u"/moment.json"_s;
    // Changes lastError while the panel is open. The bundle must still hold the earlier value, so
    // its contents have to be gathered at the click.
    answerNextPanel(saved, [&] { seam::setLastError(*state, u"While the panel was open"_s); });
    find(u"settings.support.exportBundle"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !facade.exportingBundle() && QFile::exists(saved); }));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(errorsOf(file.readAll()), QStringList { u"At the click"_s });
}

} // namespace

} // namespace VELMORA_UNITY_ID
