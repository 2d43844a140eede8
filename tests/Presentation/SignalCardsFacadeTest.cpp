/*
 * Drives the signal cards' facade against a real store and checks both directions: commands must
 * change the store, and store changes must come back through the facade's getters. The store's own
 * values are read right after a command, while the facade's copies are mostly read after turn().
 * State that would normally come from a call is planted through StoreTestSeam.
 */
#include "Presentation/SignalCardsFacade.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "Dev/DevCallDiagnostics.h"
#include "FacadeTestFixture.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A connector manager whose account lease cannot be taken yet: the account is still loading.
class LoadingManager final : public MCPConnectionManager
{
public:
    LoadingManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        // The account context counts as activated while makeAgenticReadExecutor() still yields
        // nothing; together they make up the loading account this test needs.
        MCPConnectionFixture::setAccountContextActivated(*this, true);
    }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }
};

using SignalCardsFacadeTest = test::FacadeTest<SignalCardsFacade>;

TEST_F(SignalCardsFacadeTest, theRunCommandReachesTheStoreAndTheSheetStateComesBack)
{
    LoadingManager manager;
    store.assistantSettings().setMCP(&manager);
    facade.runFactCheck(true);
    turn();
    // The sheet opens even though the check never started, because it is where the reason is
    // shown. No claims and no running state may be left behind.
    EXPECT_TRUE(facade.showFactCheck());
    EXPECT_FALSE(facade.factChecking());
    EXPECT_TRUE(facade.factClaims().isEmpty());
    EXPECT_FALSE(facade.factCheckSearch());
    EXPECT_EQ(facade.factCheckError(),
        u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
    // The store holds a plain pointer and outlives this local manager, so the pointer is taken
    // back before the manager is destroyed.
    store.assistantSettings().setMCP(nullptr);
}

TEST_F(SignalCardsFacadeTest, askingAndDismissingCardsReachTheStoresCardsAndLedger)
{
    const Suggestion older { .title = u"  Budget   Owner "_s, .kind = SuggestionKind::risk };
    const Suggestion newer { .title = u"Timeline"_s };
    const Suggestion stray { .title = u"Not listed"_s };
    // Copying keeps the id, so twin and newer are two cards with one id but different titles.
    Suggestion twin = newer;
    twin.title = u"Timeline again"_s;
    appstate::StoreTestSeam::setSuggestions(store, QList<Suggestion> { older, newer, twin });
    // The ledger also holds stray's id, which is on no listed card, to tell the effects on the
    // ledger from those on the list.
    appstate::StoreTestSeam::setSignalLedger(store, SignalSeenLedger { { older.id, newer.id, stray.id } });
    turn();

    facade.askSuggestion(stray);
    EXPECT_TRUE(store.assistant().signalLedger.value().unseen.contains(stray.id))
        << "a card no longer listed changes nothing";
    facade.askSuggestion(older);
    EXPECT_EQ(store.assistant().signalLedger.value().unseen, (QSet<QUuid> { newer.id, stray.id }));
    EXPECT_EQ(store.assistant().suggestions.value().size(), 3) << "asking keeps the card";

    // Dismissing an unlisted id still clears it from the unseen set, but there is no card whose
    // title could be remembered.
    facade.dismissSuggestion(stray.id);
    EXPECT_EQ(store.assistant().signalLedger.value().unseen, QSet<QUuid> { newer.id });
    EXPECT_TRUE(store.promptRuns().dismissedSuggestionTitles().isEmpty());

    facade.dismissSuggestion(newer.id);
    EXPECT_EQ(store.assistant().suggestions.value(), QList<Suggestion> { older }) << "every card with the id goes";
    EXPECT_TRUE(store.assistant().signalLedger.value().unseen.isEmpty());
    // Of the two cards removed, one title is remembered, that of the first. Titles are stored
    // trimmed, in lower case and with runs of spaces joined, so "  Budget   Owner " becomes
    // "budget owner" below.
    EXPECT_EQ(store.promptRuns().dismissedSuggestionTitles(), QSet<QString> { u"timeline"_s });
    facade.dismissSuggestion(older.id);
    EXPECT_TRUE(store.promptRuns().dismissedSuggestionTitles().contains(u"budget owner"_s));

    // The spy starts after the dismissals but before turn(), so it sees their announcement. Two
    // dismissals removing three cards arrive as one signal.
    QSignalSpy cards(&facade, &SignalCardsFacade::suggestionsChanged);
    turn();
    EXPECT_TRUE(facade.suggestions().isEmpty());
    EXPECT_EQ(cards.count(), 1);
}

TEST_F(SignalCardsFacadeTest, theHeadsUpCommandsReachTheStoreAndAManualScanAsksOnlyWhileRecording)
{
    using Seam = appstate::StoreTestSeam;
    QStringList events;
    Seam::setDevCallDiagnostics(
        store, std::make_shared<DevCallDiagnostics>([&events](const QString &event, const QVariantMap &fields) {
            // Events with another name, or with fields attached, are not recorded, so the
            // comparison below also proves that the request carries no data.
            if (event == u"blind_spot_manual_request"_s && fields.isEmpty())
                events.append(event);
        }));
    Seam::setStatus(store, appstate::RecordingStatus::paused);
    facade.requestManualScan();
    EXPECT_FALSE(store.assistant().blindSpotManualScanRequested);
    EXPECT_TRUE(events.isEmpty()) << "a paused call writes no event";
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    facade.requestManualScan();
    EXPECT_TRUE(store.assistant().blindSpotManualScanRequested);
    EXPECT_EQ(events, QStringList { u"blind_spot_manual_request"_s });

    Seam::setRhetoricNote(store, u"Three minutes on features."_s);
    Seam::setFacilitationNote(store, u"Priya has not spoken."_s);
    // Lets the facade take over the planted notes and status before liveWatch() is read.
    turn();
    EXPECT_EQ(facade.liveWatch().rhetoricNote, u"Three minutes on features."_s);
    EXPECT_TRUE(facade.liveWatch().recording);
    // The two notes are dismissed separately: clearing this one must leave the facilitation note
    // in place.
    facade.dismissRhetoricNote();
    EXPECT_TRUE(store.assistant().rhetoricNote.value().isEmpty());
    EXPECT_EQ(store.assistant().facilitationNote.value(), u"Priya has not spoken."_s);
    facade.dismissFacilitationNote();
    EXPECT_TRUE(store.assistant().facilitationNote.value().isEmpty());

    facade.showFactCheckSheet();
    EXPECT_TRUE(store.factCheck().sheetShown().value());
    EXPECT_FALSE(store.factCheck().checking().value()) << "opening the review runs no check";

    Suggestion card { .title = u"Budget owner"_s };
    Seam::setSuggestions(store, { card });
    // Marking a card as covered stamps it with a time and keeps it in the list, unlike dismissing
    // it.
    facade.markSuggestionCovered(card.id);
    EXPECT_TRUE(store.assistant().suggestions.value().constFirst().coveredAt.has_value());

    EXPECT_FALSE(facade.factCheckDuringCalls());
    store.userDefaults().setBool(QString(Config::Keys::factCheck), true);
    EXPECT_TRUE(facade.factCheckDuringCalls()) << "read afresh, without waiting for an announcement";
}

} // namespace

} // namespace VELMORA_UNITY_ID
