/*
 * Shows the AI settings page over an AppState built for each test and drives it by control name,
 * through clicks and emitted selections. Tests store settings first where they need them, open the
 * page, act, and then compare the keys written, the state behind the page and which rows remain
 * visible. The local server test also replaces the confirmation prompt and follows a connection
 * check from a declined host to its end.
 */
#include "Views/AISettingsTab.h"
#include "Views/LMStudioRows.h"

#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "Config/ConfigKeys.h"
#include "DesignSystem/ThemedSelect.h"
#include "Platform/Settings/UserDefaultsNotifier.h"
#include "Presentation/AISettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/SettingsRows.h"
#include "support/TempHome.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class AISettingsTabTest : public testing::Test
{
protected:
    template<typename T = QWidget> T *control(const QString &identifier) const
    {
        // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value.
        // A missing control is recorded by name and comes back null.
        T *found = page->findChild<T *>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }
    UserDefaults &defaults() { return store.userDefaults(); }
    void open()
    {
        page = std::make_unique<AISettingsTab>(presentation);
        page->show();
        QCoreApplication::processEvents();
    }
    // Every change of a setting, by key.
    QStringList changedKeys() const
    {
        QStringList keys;
        for (const QList<QVariant> &signal : *writes)
            keys.append(signal.at(0).toString());
        return keys;
    }

    // Declared first so that it exists before the store is built; members die in reverse, so the
    // page goes before the presentation and store it was given.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    std::unique_ptr<QSignalSpy> writes;
    std::unique_ptr<AISettingsTab> page;
};

TEST_F(AISettingsTabTest, showingThePageWritesNothingAndAUserPickWritesBothModelKeysOnce)
{
    defaults().setString(QString(Config::Keys::selectedProvider), u"openAI"_s);
    defaults().setString(QString(Config::Keys::selectedVersion), u"gpt-retired"_s);
    defaults().setString(QString(Config::Keys::liveSummaryCadence), u"hourly"_s);
    // Starts listening after the settings above are stored, so they do not count among the page's
    // own writes.
    writes = std::make_unique<QSignalSpy>(defaults().notifier(), &UserDefaultsNotifier::changed);
    open();
    page->hide();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(changedKeys(), QStringList {});

    auto *provider = control<ThemedSelect>(u"settings.ai.provider"_s);
    auto *version = control<ThemedSelect>(u"settings.ai.model-version"_s);
    EXPECT_EQ(provider->selectedLabel(), u"OpenAI"_s);
    EXPECT_TRUE(version->isVisibleTo(page.get()));
    EXPECT_EQ(version->selectedLabel(), u"gpt-retired"_s) << "an unknown stored version is shown as stored";
    auto *cadence = control<ThemedSelect>(u"settings.ai.live-summary.cadence"_s);
    // hourly is not a cadence the page knows: it shows the adaptive label but leaves the stored
    // value alone, as the empty list of writes proves.
    EXPECT_EQ(cadence->selectedLabel(), u"Adaptive (Recommended)"_s);
    EXPECT_EQ(control<QLabel>(u"settings.ai.live-summary.consequence"_s)->text(),
        u"Checks about once a minute after meaningful new speech."_s);

    Q_EMIT provider->selectionChanged(u"anthropic"_s);
    QCoreApplication::processEvents();
    // One pick writes the provider and then the version, once each; the retired version does not
    // carry over to the new provider, which falls back to Auto.
    EXPECT_EQ(changedKeys(),
        (QStringList { QString(Config::Keys::selectedProvider), QString(Config::Keys::selectedVersion) }));
    EXPECT_EQ(provider->selectedLabel(), u"Anthropic"_s);
    EXPECT_EQ(version->selectedLabel(), u"Auto · best stable"_s);

    Q_EMIT provider->selectionChanged(u"orchestrate:max"_s);
    QCoreApplication::processEvents();
    // Asks about the row's own hiding relative to the page, whether or not the page is on screen.
    EXPECT_FALSE(version->isVisibleTo(page.get()));
    EXPECT_EQ(defaults().string(QString(Config::Keys::selectedProvider)), u"orchestrate:max"_s);
}

TEST_F(AISettingsTabTest, switchesCallTheStoreAndTheLiveSummarySwitchHidesItsCadence)
{
    open();
    auto *factCheck = control<QAbstractButton>(u"settings.ai.fact-check"_s);
    auto *agenda = control<QAbstractButton>(u"settings.ai.agenda"_s);
    EXPECT_FALSE(factCheck->isChecked());
    EXPECT_TRUE(agenda->isChecked());
    EXPECT_EQ(agenda->accessibleName(), u"Agenda and framing checks"_s);
    factCheck->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.liveWatches().liveFactCheckingEnabled().value());
    EXPECT_TRUE(factCheck->isChecked());

    auto *liveSummary = control<QAbstractButton>(u"settings.ai.live-summary.enabled"_s);
    auto *cadence = control(u"settings.ai.live-summary.cadence"_s);
    ASSERT_TRUE(liveSummary->isChecked());
    liveSummary->click();
    EXPECT_FALSE(cadence->isVisibleTo(page.get()));
    EXPECT_FALSE(control(u"settings.ai.live-summary.consequence"_s)->isVisibleTo(page.get()));
    // An explicit false is stored; an unset key would be empty and fail this comparison.
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::liveSummary)), std::optional<bool>(false));
    liveSummary->click();
    EXPECT_TRUE(cadence->isVisibleTo(page.get()));

    // The local server's rows but its switch stay hidden while it is off.
    EXPECT_FALSE(control(u"settings.ai.lmstudio.url"_s)->isVisibleTo(page.get()));
    EXPECT_FALSE(control(u"settings.ai.lmstudio.check"_s)->isVisibleTo(page.get()));
}

TEST_F(AISettingsTabTest, anotherMachineIsConfirmedOncePerHostBeforeAnyCheck)
{
    defaults().setString(QString(Config::Keys::lmStudioBaseURL), u"http://192.0.2.7:9"_s);
    open();
    // Nothing is expected to answer at this documentation-range host, so the short timeout is what
    // ends the check.
    presentation.aiSettings().setCheckTimeout(std::chrono::milliseconds(200));
    QStringList asked;
    bool answer = false;
    // Captures answer by reference, so changing it later changes the reply. Replacing the prompt
    // also keeps a dialog from waiting for a user.
    page->findChild<LMStudioRows *>()->setRemoteConfirmation([&](QWidget *, const QString &host) {
        asked.append(host);
        return answer;
    });
    auto *check = control<QAbstractButton>(u"settings.ai.lmstudio.check"_s);

    // Declined: the switch is on, nothing was sent, and the status says why.
    control<QAbstractButton>(u"settings.ai.lmstudio.enabled"_s)->click();
    EXPECT_EQ(asked, QStringList { u"192.0.2.7"_s });
    EXPECT_TRUE(check->isVisibleTo(page.get()));
    EXPECT_FALSE(presentation.aiSettings().checking());
    EXPECT_TRUE(presentation.aiSettings().localServerStatus().problem);

    answer = true;
    check->click();
    // Asked again, because a declined host is not remembered; an accepted one is.
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(presentation.aiSettings().checking());
    EXPECT_EQ(check->text(), u"Checking…"_s);
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !presentation.aiSettings().checking(); }));
    EXPECT_EQ(check->text(), u"Check connection"_s);

    check->click();
    EXPECT_EQ(asked.size(), 2) << "a confirmed host is not asked about again";
    EXPECT_TRUE(presentation.aiSettings().checking());
}

} // namespace

} // namespace VELMORA_UNITY_ID
