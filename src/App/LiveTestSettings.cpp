/*
 * Lets the driver change a fixed set of settings by id and puts the configuration back afterwards.
 * applyWhitelistedSetting parses the value and passes it to a table of switches and a series of
 * individual rows, each of which validates before it writes; a successful change is then recorded.
 * captureBaseline reads the values that restoreBaseline later writes back, and the copy between
 * them lives in one process-wide slot that must be filled before the first change. Settings with
 * live behaviour go through their store objects, the rest straight into the user defaults.
 */
#include "App/LiveTestSettings.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/LocalWhisperModel.h"
#include "Dev/LiveTestHooks.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace velmora::LiveTestSettings {

namespace {

// Shared by the row, the capture and the restore, which must all name the same key for the value
// to come back.
const QString assemblyDiarizationKey = u"transcription.assemblyDiarization"_s;
// Written only by the glossary-fixture row. The driver can switch this text on or off but cannot
// supply a glossary of its own.
const QString fixtureGlossary = u"BrindoveLiveFixture, Falcon-SLA, Kubernetes, idempotent, Postgres, SLA"_s;

// A whole number as the driver wrote it: digits with an optional sign, nothing around them.
std::optional<int> plainInteger(const QString &value)
{
    // QString::toInt skips whitespace at either end, so " 5" would pass as 5. The ends are tested
    // by hand to refuse it; the empty test comes first because front and back need a character.
    if (value.isEmpty() || value.front().isSpace() || value.back().isSpace())
        return std::nullopt;
    bool ok = false;
    // Trailing text such as "5x" and numbers beyond int such as "99999999999" both clear ok and
    // end as nullopt.
    const int number = value.toInt(&ok, 10);
    return ok ? std::optional(number) : std::nullopt;
}

bool isRoleID(const QString &value)
{
    const QList<RolePosition> &positions = RoleSkillMatrix::positions();
    return std::any_of(
        positions.cbegin(), positions.cend(), [&value](const RolePosition &position) { return position.id == value; });
}

bool isModelID(const QString &value, const UserDefaults &defaults)
{
    // Held in a local because the list is returned by value: both iterators below must come from
    // the same list. It is read anew for each check, so the answer follows the defaults as they
    // are now.
    const QList<LLMModel> models = LLMCatalog::all(defaults);
    return std::any_of(models.cbegin(), models.cend(), [&value](const LLMModel &model) { return model.id == value; });
}

bool isLanguageCode(const QString &value)
{
    // The value must equal a listed code exactly, including case.
    const QList<Config::TranscriptionLanguageOption> &options = Config::transcriptionLanguageOptions();
    return std::any_of(options.cbegin(), options.cend(),
        [&value](const Config::TranscriptionLanguageOption &option) { return option.code == value; });
}

void setCallDetection(AppState &store, bool enabled)
{
    // Written, then the detector follows what the setting reads back.
    store.callDetection().setCallDetectionEnabled(enabled);
}

// Applies the row's effect; false when the value is not one the row takes (nothing changed then).
bool applyRow(const QString &id, const QString &value, std::optional<bool> flag, AppState &store)
{
    UserDefaults &defaults = store.userDefaults();
    appstate::LiveWatches &watches = store.liveWatches();
    using Switch = std::function<void(bool)>;
    // The on/off rows, all handled by the loop below. The lambdas capture locals by reference, so
    // the table must not outlive this call. The analytics row is inverted because the stored key
    // is an opt-out: switching analytics on writes false.
    const std::pair<QLatin1StringView, Switch> switches[] = {
        { "general.call-detection"_L1, [&](bool on) { setCallDetection(store, on); } },
        { "general.ignore-media"_L1, [&](bool on) { store.callDetection().setIgnoreMediaApps(on); } },
        { "general.reminders"_L1, [&](bool on) { store.callDetection().setMeetingRemindersEnabled(on); } },
        { "ai.brainstorm"_L1, [&](bool on) { watches.setBlindSpotsEnabled(on); } },
        { "ai.agenda"_L1, [&](bool on) { watches.setAgendaCheckingEnabled(on); } },
        { "ai.fact-check"_L1, [&](bool on) { watches.setFactCheckDuringCallsEnabled(on); } },
        { "ai.rhetoric"_L1, [&](bool on) { watches.setRhetoricDuringCallsEnabled(on); } },
        { "ai.facilitation"_L1, [&](bool on) { watches.setFacilitationDuringCallsEnabled(on); } },
        { "transcription.aec"_L1, [&](bool on) { defaults.setBool(Config::Keys::micNoiseSuppression, on); } },
        { "transcription.adaptive"_L1, [&](bool on) { defaults.setBool(Config::Keys::localAdaptive, on); } },
        { "transcription.assembly-diarization"_L1, [&](bool on) { defaults.setBool(assemblyDiarizationKey, on); } },
        { "transcription.fireflies-enhance"_L1,
            [&](bool on) { defaults.setBool(Config::Keys::firefliesEnhance, on); } },
        { "connected-apps.grounding"_L1, [&](bool on) { store.assistantSettings().setUseConnectedAppsInPrompts(on); } },
        { "decision-ledger.grounding"_L1, [&](bool on) { store.assistantSettings().setGroundLedger(on); } },
        { "privacy.analytics"_L1, [&](bool on) { defaults.setBool(Config::Keys::funnelOptOut, !on); } },
    };
    // An id found here returns from within the loop, so it never reaches the rows below. A known
    // switch with a value that is not a boolean, such as "dark", is refused before its effect
    // runs.
    for (const auto &[name, apply] : switches) {
        if (id != name)
            continue;
        if (!flag)
            return false;
        apply(*flag);
        return true;
    }

    if (id == "general.appearance"_L1) {
        const std::optional<AppAppearance> appearance = AppAppearance::fromRawValue(value);
        if (!appearance)
            return false;
        store.callContext().setAppearance(*appearance);
        return true;
    }
    if (id == "general.reminder-minutes"_L1) {
        const std::optional<int> minutes = plainInteger(value);
        // Only these five values are taken, so 20 is refused although it is a sound number. The
        // restore is wider and allows 1 to 60, since the user's own setting need not be one of
        // these.
        if (!minutes || !QList<int> { 1, 5, 10, 15, 30 }.contains(*minutes))
            return false;
        store.callDetection().setMeetingReminderMinutes(*minutes);
        return true;
    }
    if (id == "general.role"_L1) {
        // "none" is not looked up as a role; it is the driver's way to clear the role, stored
        // below as nullopt.
        if (value != "none"_L1 && !isRoleID(value))
            return false;
        store.assistantSettings().setUserRoleID(value == "none"_L1 ? std::nullopt : std::optional(value));
        return true;
    }
    if (id == "recording.context"_L1) {
        const std::optional<RecordingContextSelection::Mode> mode
            = RecordingContextSelection::Mode::fromRawValue(value);
        // The custom mode carries a label, and a row has just one value to give, so it is refused
        // here. The restore can still bring a custom context back, as the baseline holds its
        // label.
        if (!mode || *mode == RecordingContextSelection::Mode::custom)
            return false;
        watches.selectRecordingContext(*mode, std::nullopt);
        return true;
    }
    if (id == "transcription.language"_L1) {
        if (!isLanguageCode(value))
            return false;
        defaults.setString(Config::Keys::transcriptionLanguage, value);
        return true;
    }
    if (id == "transcription.engine"_L1) {
        // The last step of this chain is the switch itself, so it is tried only for an engine that
        // is both known and available.
        const std::optional<TranscriptionEngine> engine = TranscriptionEngine::fromRawValue(value);
        // A switch the store refuses (during a recording, say) is a refusal here too.
        return engine && Config::engineAvailable(*engine) && store.engineSelection().selectTranscriptionEngine(*engine);
    }
    if (id == "transcription.local-model"_L1) {
        if (!LocalWhisperModel::isOption(value))
            return false;
        // Marks the model as picked by the user before the model itself is written, so a reader
        // that reacts to the model key finds the other two already in place.
        defaults.setBool(Config::Keys::localModelUserChosen, true);
        defaults.setString(Config::Keys::localModelProvenance, u"user"_s);
        defaults.setString(Config::Keys::localModel, value);
        return true;
    }
    if (id == "transcription.glossary-fixture"_L1) {
        // This row does not use the parsed flag: "true" is refused, and only the two words count.
        // "disabled" stores an empty glossary; it does not bring back the one that was there
        // before, which is left to the restore.
        if (value != "enabled"_L1 && value != "disabled"_L1)
            return false;
        defaults.setString(Config::Keys::transcriptionGlossary, value == "enabled"_L1 ? fixtureGlossary : QString());
        return true;
    }
    if (id == "ai.model"_L1) {
        // cancelPrompt switches models through this row as well, so an unlisted model stops that
        // transaction before the cancel.
        if (!isModelID(value, defaults))
            return false;
        store.assistantSettings().setSelectedModelID(value);
        return true;
    }
    // An id without a row is refused, which is what makes the rows above the whitelist.
    return false;
}

} // namespace

// Reads the settings that restoreBaseline writes back and changes nothing. It has to run before
// the first command, or it would capture the driver's own values. A setting added to the rows
// needs a field here and a line in the restore.
Baseline captureBaseline(AppState &store)
{
    UserDefaults &defaults = store.userDefaults();
    const AppStateAssistantState &assistant = store.assistant();
    const appstate::LiveWatches &watches = store.liveWatches();
    Baseline baseline;
    baseline.selectedSettingsTab = store.navigation().selectedSettingsTab().value();
    baseline.appearance = Config::appAppearance(defaults);
    baseline.callDetectionEnabled = Config::callDetectionEnabled(defaults);
    baseline.ignoreMediaApps = Config::ignoreMediaApps(defaults);
    baseline.meetingRemindersEnabled = Config::meetingRemindersEnabled(defaults);
    baseline.meetingReminderMinutes = Config::meetingReminderMinutes(defaults);
    baseline.userRoleID = assistant.userRoleID.value();
    baseline.recordingContextSelection = assistant.recordingContextSelection.value();
    baseline.blindSpotsEnabled = watches.blindSpotsEnabled().value();
    baseline.agendaCheckingEnabled = watches.agendaCheckingEnabled().value();
    baseline.liveFactCheckingEnabled = watches.liveFactCheckingEnabled().value();
    baseline.rhetoricWatchEnabled = watches.rhetoricWatchEnabled().value();
    baseline.facilitationWatchEnabled = watches.facilitationWatchEnabled().value();
    baseline.transcriptionEngine = Config::transcriptionEngineValue(defaults);
    baseline.transcriptionLanguage = Config::transcriptionLanguage(defaults);
    baseline.localWhisperModel = Config::localWhisperModel(defaults);
    baseline.micNoiseSuppressionEnabled = Config::micNoiseSuppressionEnabled(defaults);
    baseline.adaptiveLocalWhisperEnabled = Config::adaptiveLocalWhisperEnabled(defaults);
    // An absent glossary is captured as an empty string, so the restore writes an empty entry
    // instead of removing the key.
    baseline.glossary = defaults.string(Config::Keys::transcriptionGlossary).value_or(QString());
    baseline.assemblyDiarization = defaults.boolean(assemblyDiarizationKey).value_or(false);
    baseline.firefliesTranscriptEnhanceEnabled = Config::firefliesTranscriptEnhanceEnabled(defaults);
    baseline.useConnectedAppsInPrompts = assistant.useConnectedAppsInPrompts.value();
    baseline.selectedModelID = assistant.selectedModelID.value();
    // Held the other way round from the stored opt-out: with no entry the opt-out counts as false
    // and sharing as true. The restore negates it again, which gives false for the key.
    baseline.shareAnalytics = !defaults.boolean(Config::Keys::funnelOptOut).value_or(false);
    return baseline;
}

// The slot is empty until install fills it. Callers get a reference to the one static value, so an
// assignment through it is seen by later restores.
std::optional<Baseline> &baseline()
{
    static std::optional<Baseline> captured;
    return captured;
}

bool applyWhitelistedSetting(const QString &id, const QString &value, AppState &store)
{
    // Parsed once, before the id is looked at.
    const std::optional<bool> flag = LiveTestHooks::parsedBool(value);
    // Only a row that accepted its value gets past here, so refused commands leave no mutation on
    // record. A value that is not a boolean is no error by itself, because only the switch rows
    // look at the flag.
    if (!applyRow(id, value, flag, store))
        return false;
    LiveTestHooks::recordSettingMutation(id);
    return true;
}

// Writes the whole baseline back, whichever settings were changed. The baseline is kept
// afterwards, so a restore can be repeated.
void restoreBaseline(AppState &store)
{
    const std::optional<Baseline> &captured = baseline();
    // Without a captured baseline nothing is written, since default values would overwrite the
    // user's own.
    if (!captured)
        return;
    const Baseline &b = *captured;
    UserDefaults &defaults = store.userDefaults();
    appstate::CallDetection &detection = store.callDetection();
    appstate::LiveWatches &watches = store.liveWatches();
    store.callContext().setAppearance(b.appearance);
    setCallDetection(store, b.callDetectionEnabled);
    detection.setIgnoreMediaApps(b.ignoreMediaApps);
    // The two reminder values go straight into the defaults, and applyReminderSettings is called
    // after both, so it finds the restored pair and not one old and one new value.
    defaults.setBool(Config::Keys::reminders, b.meetingRemindersEnabled);
    // Keeps the minutes within 1 to 60: a captured 0 is written as 1, and 90 as 60.
    defaults.setInteger(Config::Keys::reminderMinutes, std::clamp(b.meetingReminderMinutes, 1, 60));
    detection.applyReminderSettings();
    store.assistantSettings().setUserRoleID(b.userRoleID);
    watches.selectRecordingContext(b.recordingContextSelection.mode, b.recordingContextSelection.customLabel);
    watches.setBlindSpotsEnabled(b.blindSpotsEnabled);
    watches.setAgendaCheckingEnabled(b.agendaCheckingEnabled);
    watches.setFactCheckDuringCallsEnabled(b.liveFactCheckingEnabled);
    watches.setRhetoricDuringCallsEnabled(b.rhetoricWatchEnabled);
    watches.setFacilitationDuringCallsEnabled(b.facilitationWatchEnabled);
    // A switch the store refuses now (during a recording) leaves the rest to be restored.
    store.engineSelection().selectTranscriptionEngine(b.transcriptionEngine);
    defaults.setString(Config::Keys::transcriptionLanguage, b.transcriptionLanguage);
    defaults.setString(Config::Keys::localModel, b.localWhisperModel);
    defaults.setBool(Config::Keys::micNoiseSuppression, b.micNoiseSuppressionEnabled);
    defaults.setBool(Config::Keys::localAdaptive, b.adaptiveLocalWhisperEnabled);
    // The glossary first: proposals made from the fixture's glossary go with the review.
    defaults.setString(Config::Keys::transcriptionGlossary, b.glossary);
    store.grounding().resetConnectedGlossarySuggestionReview();
    defaults.setBool(assemblyDiarizationKey, b.assemblyDiarization);
    defaults.setBool(Config::Keys::firefliesEnhance, b.firefliesTranscriptEnhanceEnabled);
    store.assistantSettings().setUseConnectedAppsInPrompts(b.useConnectedAppsInPrompts);
    store.assistantSettings().setSelectedModelID(b.selectedModelID);
    defaults.setBool(Config::Keys::funnelOptOut, !b.shareAnalytics);
    store.navigation().selectSettingsTab(b.selectedSettingsTab);

    // The restore counts as one mutation under its own name, not as one for each setting it
    // writes.
    LiveTestHooks::recordSettingMutation(u"restore"_s);
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // The glossary's command record ends here because the review it refers to was reset above.
    // newCall leaves this record alone, so only a restore clears it among the two.
    records.lastGlossarySuggestionCommandID.reset();
    records.lastGlossarySuggestionAction.reset();
    records.lastGlossarySuggestionAppliedAt.reset();
}

} // namespace velmora::LiveTestSettings
