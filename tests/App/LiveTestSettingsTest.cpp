/*
 * Checks how the whitelist changes an in-memory store and how a captured baseline undoes those
 * changes. Settings go in as an ID and a text value, and the tests look at the store's live
 * values, the persisted defaults and the process-wide mutation records. An accepted change raises
 * the revision and records its ID, while a refused one leaves both alone. A restore needs a
 * baseline captured beforehand and counts as one mutation itself.
 */
#include "App/LiveTestSettings.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Dev/LiveTestHooks.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"

#include "support/InMemorySettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

using Seam = appstate::StoreTestSeam;

namespace {

// Mutation records and baseline outlive a test because they are process-wide. Each test creates
// one of these first, so revisions count from zero and no earlier baseline can be restored.
struct Fresh
{
    Fresh()
    {
        LiveTestHooks::hookRecords() = {};
        LiveTestSettings::baseline().reset();
    }
};

} // namespace

// The rows run in order against one store, and each starts from what the rows before it left. A
// refused row therefore checks the value of its last accepted neighbour or of the setup, and
// moving a row can change what it proves.
TEST(LiveTestSettings, WhitelistAppliesWhatEachRowTakesAndRefusesTheRestUnchanged)
{
    const Fresh fresh;
    AppState store { test::withInMemorySettings() };
    UserDefaults &defaults = store.userDefaults();
    // Reading the first role of an empty list would be undefined, so the list is checked before
    // front() is called.
    ASSERT_FALSE(RoleSkillMatrix::positions().isEmpty());
    const QString role = RoleSkillMatrix::positions().front().id;
    // The last model in the catalog has to differ from the one selected at the start, because the
    // refused model row expects that this one is not yet in use.
    const QString model = LLMCatalog::all(defaults).back().id;
    // Known starting values give the refused rows something to preserve: 10 minutes must survive
    // "7", "60" and " 5", and "Kept" must survive a wrongly cased "Enabled".
    defaults.setInteger(Config::Keys::reminderMinutes, 10);
    defaults.setString(Config::Keys::transcriptionGlossary, u"Kept"_s);
    store.assistantSettings().setUserRoleID(role);
    // The initial mode is read and not assumed, so the refused "custom" row holds whatever the
    // default is.
    const RecordingContextSelection::Mode initialMode = store.assistant().recordingContextSelection.value().mode;

    using Check = std::function<bool(AppState &)>;
    // The stored switch is the opposite of the setting: turning analytics on with "YES" stores an
    // opt-out of false.
    const auto optOut = [](AppState &s) { return s.userDefaults().boolean(Config::Keys::funnelOptOut); };
    const auto minutes = [](AppState &s) { return Config::meetingReminderMinutes(s.userDefaults()); };
    const auto glossary = [](AppState &s) { return s.userDefaults().string(Config::Keys::transcriptionGlossary); };
    // One attempt: the setting and its value, whether it should be accepted, and a check of the
    // store afterwards. The check also runs for refusals, where it shows that nothing moved.
    struct Row
    {
        const char *id;
        QString value;
        bool applied;
        Check holds;
    };
    // Parsing differs between settings. A switch takes " YES" with spaces, a line break and
    // capitals, but the minutes refuse " 5" for its leading space. Role, glossary and appearance
    // values must match exactly, and so must the setting IDs, as the row with a capital A shows.
    const Row rows[] = {
        { "privacy.analytics", u" YES\n"_s, true, [&](AppState &s) { return optOut(s) == false; } },
        { "privacy.analytics", u"maybe"_s, false, [&](AppState &s) { return optOut(s) == false; } },
        { "general.reminder-minutes", u"7"_s, false, [&](AppState &s) { return minutes(s) == 10; } },
        { "general.reminder-minutes", u"60"_s, false, [&](AppState &s) { return minutes(s) == 10; } },
        { "general.reminder-minutes", u" 5"_s, false, [&](AppState &s) { return minutes(s) == 10; } },
        { "general.reminder-minutes", u"30"_s, true, [&](AppState &s) { return minutes(s) == 30; } },
        { "general.role", u"no-such-role"_s, false,
            [&](AppState &s) { return s.assistant().userRoleID.value() == role; } },
        { "general.role", u"none"_s, true, [](AppState &s) { return !s.assistant().userRoleID.value(); } },
        { "general.role", role, true, [&](AppState &s) { return s.assistant().userRoleID.value() == role; } },
        { "recording.context", u"custom"_s, false,
            [&](AppState &s) { return s.assistant().recordingContextSelection.value().mode == initialMode; } },
        { "recording.context", u"podcast"_s, true,
            [](AppState &s) {
                // Taken once so that both conditions look at the same selection. A preset mode
                // must come without a custom label.
                const RecordingContextSelection selection = s.assistant().recordingContextSelection.value();
                return selection.mode == RecordingContextSelection::Mode::podcast && !selection.customLabel;
            } },
        { "transcription.glossary-fixture", u"Enabled"_s, false,
            [&](AppState &s) { return glossary(s) == u"Kept"_s; } },
        { "transcription.glossary-fixture", u"enabled"_s, true,
            [&](AppState &s) {
                // Enabling writes this fixed list over "Kept". Disabling in the next row leaves an
                // empty glossary and does not bring the old text back.
                return glossary(s) == u"BrindoveLiveFixture, Falcon-SLA, Kubernetes, idempotent, Postgres, SLA"_s;
            } },
        { "transcription.glossary-fixture", u"disabled"_s, true,
            [&](AppState &s) { return glossary(s) == QString(); } },
        { "general.appearance", u"Light"_s, false,
            [](AppState &s) { return Config::appAppearance(s.userDefaults()) == AppAppearance::dark; } },
        { "general.appearance", u"light"_s, true,
            [](AppState &s) {
                // The appearance has to reach both the persisted defaults and the value the
                // interface observes. A change to only one of them would show up differently now
                // and after a restart.
                return Config::appAppearance(s.userDefaults()) == AppAppearance::light
                    && s.callContext().appAppearance().value() == AppAppearance::light;
            } },
        { "ai.brainstorm", u"on"_s, true, [](AppState &s) { return s.liveWatches().blindSpotsEnabled().value(); } },
        { "transcription.language", u"xx"_s, false,
            [](AppState &s) { return !s.userDefaults().string(Config::Keys::transcriptionLanguage); } },
        { "transcription.language", u"ja"_s, true,
            [](AppState &s) { return Config::transcriptionLanguage(s.userDefaults()) == u"ja"_s; } },
        // Never available: refused before the store is asked.
        { "transcription.engine", u"whisper"_s, false,
            [](AppState &s) {
                // Checks only that the engine did not become whisper, so the row doesn't depend on
                // which engine is the default.
                return Config::transcriptionEngineValue(s.userDefaults()) != TranscriptionEngine::whisper;
            } },
        { "transcription.local-model", u"small"_s, true,
            [](AppState &s) {
                // Choosing a local model writes three keys: the model, its provenance "user" and
                // the flag that the user chose it. All three have to agree.
                const UserDefaults &d = s.userDefaults();
                return d.string(Config::Keys::localModel) == u"small"_s
                    && d.string(Config::Keys::localModelProvenance) == u"user"_s
                    && d.boolean(Config::Keys::localModelUserChosen) == true;
            } },
        { "ai.model", u"not-a-model"_s, false,
            [&](AppState &s) { return s.assistant().selectedModelID.value() != model; } },
        { "ai.model", model, true,
            [&](AppState &s) {
                // The live selection and the persisted one must both be the new model.
                return s.assistant().selectedModelID.value() == model
                    && Config::selectedModelID(s.userDefaults()) == model;
            } },
        // Either flips the store's switch, which its observer persists.
        { "decision-ledger.grounding", u"off"_s, true,
            [](AppState &s) {
                // Off may be stored as false or as no value, so the test only rules out true.
                return !s.assistant().groundLedger.value() && s.userDefaults().boolean(u"grounding.ledger"_s) != true;
            } },
        { "decision-ledger.grounding", u"1"_s, true,
            [](AppState &s) {
                // "1" is accepted as on, and the persisted value has to follow the live switch.
                return s.assistant().groundLedger.value() && s.userDefaults().boolValue(u"grounding.ledger"_s);
            } },
        { "general.Appearance", u"light"_s, false, [](AppState &) { return true; } },
        { "", u"on"_s, false, [](AppState &) { return true; } },
    };
    for (const Row &row : rows) {
        const QString id = QString::fromLatin1(row.id);
        // A copy, because the records change in place. A reference would compare the new state
        // with itself.
        const LiveTestHooks::HookRecords before = LiveTestHooks::hookRecords();
        EXPECT_EQ(LiveTestSettings::applyWhitelistedSetting(id, row.value, store), row.applied)
            << row.id << " " << row.value.toStdString();
        EXPECT_TRUE(row.holds(store)) << row.id << " " << row.value.toStdString();
        // A change adds one to the revision and a refusal adds nothing. After a refusal the last
        // ID still names the previous accepted setting, which shows that refused IDs are not
        // recorded.
        const LiveTestHooks::HookRecords &after = LiveTestHooks::hookRecords();
        // Only an applied setting is counted, under its own id.
        EXPECT_EQ(after.settingMutationRevision, before.settingMutationRevision + (row.applied ? 1 : 0)) << row.id;
        EXPECT_EQ(after.lastSettingMutationID, row.applied ? std::optional(id) : before.lastSettingMutationID)
            << row.id;
    }
    // Checked once after the loop, as at least one row was applied.
    EXPECT_TRUE(LiveTestHooks::hookRecords().lastSettingMutationAt.has_value());
}

// Covers a restore without a baseline, then two restores from the same one. The second must give
// the same result, so a restore may not use up or alter the baseline.
TEST(LiveTestSettings, RestoreWritesTheBaselineBackEachTimeAndForgetsTheGlossaryReview)
{
    const Fresh fresh;
    AppState store { test::withInMemorySettings() };
    UserDefaults &defaults = store.userDefaults();
    // Nothing captured: a restore changes nothing and is not counted.
    defaults.setBool(Config::Keys::funnelOptOut, true);
    // The opt-out was just set to true, so a restore that fell back to defaults here would be
    // noticed.
    LiveTestSettings::restoreBaseline(store);
    EXPECT_EQ(LiveTestHooks::hookRecords().settingMutationRevision, 0);
    EXPECT_EQ(defaults.boolean(Config::Keys::funnelOptOut), true);

    // Captured with the opt-out unset: sharing reads as on, and unset values as their effect.
    defaults.removeObject(Config::Keys::funnelOptOut);
    // The selected tab belongs to the baseline, so it is chosen before the capture and has to be
    // the one that returns.
    store.navigation().selectSettingsTab(SettingsTab::transcription);
    LiveTestSettings::baseline() = LiveTestSettings::captureBaseline(store);
    // With no opt-out stored, the inverted reading gives true. Likewise the unset appearance is
    // captured as dark, the value in effect.
    EXPECT_TRUE(LiveTestSettings::baseline()->shareAnalytics);
    EXPECT_EQ(LiveTestSettings::baseline()->appearance, AppAppearance::dark);

    // Six accepted changes raise the revision from 0 to 6, the base for the counts in the restore
    // loop. Each assertion stops the test if one is refused, since the later numbers would then be
    // wrong.
    for (const auto &[id, value] : { std::pair { u"privacy.analytics"_s, u"off"_s },
             std::pair { u"general.appearance"_s, u"light"_s }, std::pair { u"recording.context"_s, u"lecture"_s },
             std::pair { u"ai.rhetoric"_s, u"yes"_s }, std::pair { u"transcription.glossary-fixture"_s, u"enabled"_s },
             std::pair { u"general.reminders"_s, u"false"_s } })
        ASSERT_TRUE(LiveTestSettings::applyWhitelistedSetting(id, value, store)) << id.toStdString();
    // Moves away from the captured tab so that its return can be seen.
    store.navigation().selectSettingsTab(SettingsTab::ai);
    // A suggestion with a ready status, and the command records below, stand for a glossary review
    // in progress. None of it is in the baseline, so a restore has to clear it instead of writing
    // something back.
    Seam::setConnectedGlossarySuggestions(store, { ConnectedGlossarySuggestion { u"Falcon-SLA"_s, u"r"_s, {} } });
    Seam::setConnectedGlossarySuggestionStatus(
        store, appstate::ConnectedGlossarySuggestionStatus(appstate::ConnectedGlossarySuggestionStatus::ready));
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    records.lastGlossarySuggestionCommandID = u"g-1"_s;
    records.lastGlossarySuggestionAction = u"generate"_s;
    records.lastGlossarySuggestionAppliedAt = 1.0;

    // The first restore gives revision 7 and the second 8, so it is counted even when there is
    // nothing left to change.
    for (int restore = 1; restore <= 2; ++restore) {
        LiveTestSettings::restoreBaseline(store);
        EXPECT_EQ(records.settingMutationRevision, 6 + restore);
        EXPECT_EQ(records.lastSettingMutationID, u"restore"_s);
        // The key was absent at the capture, yet it is now stored as false. The restore writes the
        // captured meaning and does not remove the key.
        EXPECT_EQ(defaults.boolean(Config::Keys::funnelOptOut), false) << "written back explicitly";
        EXPECT_EQ(defaults.string(Config::Keys::appearanceMode), u"dark"_s);
        EXPECT_EQ(store.assistant().recordingContextSelection.value(),
            LiveTestSettings::baseline()->recordingContextSelection);
        EXPECT_FALSE(store.liveWatches().rhetoricWatchEnabled().value());
        // No glossary was stored in this test before the fixture, and the restore leaves an empty
        // one.
        EXPECT_EQ(defaults.string(Config::Keys::transcriptionGlossary), QString());
        EXPECT_TRUE(Config::meetingRemindersEnabled(defaults));
        EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::transcription);
        // The list and its status go together: an empty list that still said ready would describe
        // a finished review without suggestions.
        EXPECT_TRUE(store.contextState().connectedGlossarySuggestions.value().isEmpty());
        EXPECT_EQ(store.contextState().connectedGlossarySuggestionStatus.value().kind,
            appstate::ConnectedGlossarySuggestionStatus::idle);
        // These are optional records, so forgetting the review means that they hold no value at
        // all, in the second round as well.
        EXPECT_FALSE(records.lastGlossarySuggestionCommandID);
        EXPECT_FALSE(records.lastGlossarySuggestionAction);
        EXPECT_FALSE(records.lastGlossarySuggestionAppliedAt);
    }
    EXPECT_TRUE(LiveTestSettings::baseline().has_value()) << "kept for the next restore";
}

} // namespace VELMORA_UNITY_ID
