/*
 * Names the entries under which settings are stored, as constants shared by the code that reads
 * and writes them. The string is what identifies a stored value: a constant can be renamed freely,
 * but changing its string leaves the value already stored under the old one unread. Being inline
 * constexpr, the constants need no source file and no construction at run time, so static
 * initializers elsewhere may use them. Two constants with the same string would overwrite each
 * other's value.
 */
#pragma once

#include <QLatin1String>

// The user-defaults keys of the settings. Views and the store that write a key directly use these
// names, so that every reader and writer keeps the same key.
namespace velmora::Config::Keys {

// Transcription
inline constexpr QLatin1String transcriptionEngine { "transcription.engine" };
inline constexpr QLatin1String transcriptionLanguage { "transcription.language" };
inline constexpr QLatin1String transcriptionGlossary { "transcription.glossary" };
inline constexpr QLatin1String localModel { "transcription.localModel" };
inline constexpr QLatin1String localModelProvenance { "transcription.localModelProvenance" };
inline constexpr QLatin1String localModelUserChosen { "transcription.localModelUserChosen" };
// The "V2" belongs to the stored string, so this entry is separate from one without it.
inline constexpr QLatin1String localModelHardwareDefaultV2 { "transcription.localModelHardwareDefaultV2" };
inline constexpr QLatin1String localAdaptive { "transcription.localAdaptive" };
inline constexpr QLatin1String localSpeakerDiarization { "transcription.localSpeakerDiarization" };
inline constexpr QLatin1String russianAudio { "transcription.russianAudio" };
inline constexpr QLatin1String graniteLive { "transcription.graniteLive" };
inline constexpr QLatin1String firefliesEnhance { "transcription.firefliesEnhance" };
inline constexpr QLatin1String deduplicate { "transcription.deduplicate" };
// The prefix is "transcript.", not "transcription." as above; code that picks keys by prefix would
// miss it.
inline constexpr QLatin1String transcriptPolish { "transcript.polishEnabled" };
inline constexpr QLatin1String micNoiseSuppression { "mic.noiseSuppression" };

// Language models and the local server
inline constexpr QLatin1String selectedProvider { "llm.selectedProvider" };
// Read together with llm.selectedProvider: setSelectedModelID() writes both. It holds a catalogue
// model's id, or "auto" when the provider entry alone describes the choice, as with "council:us".
inline constexpr QLatin1String selectedVersion { "llm.selectedVersion" };
// lmStudioURL() tolerates a missing scheme, a trailing "/v1" and trailing slashes in a base
// address, so the text need not be in one fixed form.
inline constexpr QLatin1String lmStudioBaseURL { "lmstudio.baseURL" };
inline constexpr QLatin1String lmStudioEnabled { "lmstudio.enabled" };
inline constexpr QLatin1String lmStudioModels { "lmstudio.models" };
// The local server answers several requests side by side (default: one at a time).
inline constexpr QLatin1String lmStudioSideBySide { "lmstudio.sideBySide" };

// Copilot and assistant
inline constexpr QLatin1String brainstorm { "brainstorm.enabled" };
// Stored in lower case throughout, unlike the constant's name; the spelling of the string is what
// counts.
inline constexpr QLatin1String agendaCheck { "agendacheck.enabled" };
inline constexpr QLatin1String factCheck { "copilot.factcheck" };
inline constexpr QLatin1String rhetoric { "copilot.rhetoric" };
inline constexpr QLatin1String facilitation { "copilot.facilitation" };
inline constexpr QLatin1String clarify { "copilot.clarify" };
inline constexpr QLatin1String notesSendWithAsks { "notes.sendWithAsks" };
inline constexpr QLatin1String liveSummary { "liveSummary.enabled" };
inline constexpr QLatin1String liveSummaryCadence { "liveSummary.cadence" };
inline constexpr QLatin1String blindSpotText { "notify.blindSpotText" };
inline constexpr QLatin1String outboundRedaction { "privacy.outboundRedaction" };
inline constexpr QLatin1String customPrompts { "prompts.custom" };

// Grounding and connected apps
inline constexpr QLatin1String groundingConnectedApps { "grounding.connectedApps" };
inline constexpr QLatin1String groundingApps { "grounding.apps" };
inline constexpr QLatin1String groundingTeam { "grounding.team" };
inline constexpr QLatin1String groundingLedger { "grounding.ledger" };
inline constexpr QLatin1String mutedApps { "apps.muted" };

// Context and preparation
inline constexpr QLatin1String contextSets { "context.sets" };
// The string shares no word order with the constant: look for "prep.eventBindings" when inspecting
// stored settings.
inline constexpr QLatin1String eventPrep { "prep.eventBindings" };

// Call detection, reminders and recording
inline constexpr QLatin1String callDetection { "calldetect.enabled" };
inline constexpr QLatin1String ignoreMedia { "calldetect.ignoreMedia" };
inline constexpr QLatin1String reminders { "reminders.enabled" };
inline constexpr QLatin1String reminderMinutes { "reminders.minutes" };
inline constexpr QLatin1String idleGuard { "recording.idleGuard" };

// Appearance
inline constexpr QLatin1String appearanceMode { "appearance.mode" };
inline constexpr QLatin1String readingScale { "appearance.readingScale" };

// Google workspace
inline constexpr QLatin1String googleEnabledServices { "google.enabledServices" };
inline constexpr QLatin1String googleGrantedServices { "google.grantedServices" };
inline constexpr QLatin1String googleScopeVersion { "google.scopeVersion" };
// The ".v1" is part of the key; raising it would start a new entry and leave the old value behind.
inline constexpr QLatin1String googleGrantGeneration { "google.grant-generation.v1" };
inline constexpr QLatin1String googleTokens { "google.tokens" };

// Account and sign-in
inline constexpr QLatin1String socialAccountLogin { "auth.socialAccountLogin" };
inline constexpr QLatin1String phoneSignIn { "auth.phoneSignIn" };
inline constexpr QLatin1String lastSignedInEmail { "account.lastSignedInEmail" };
inline constexpr QLatin1String knownAccountEmail { "account.knownAccountEmail" };
// As with the Google generation, the version suffix is part of the stored name.
inline constexpr QLatin1String kestromSessionGeneration { "kestrom.session-generation.v1" };

// Diagnostics, analytics and the device
inline constexpr QLatin1String sessionLog { "diagnostics.sessionLog" };
// analyticsUserID() gives no id unless this reads as true.
inline constexpr QLatin1String analyticsConsent { "analytics.thirdPartyConsent" };
// Overrides the consent above: when both are true, analyticsUserID() still gives no id.
inline constexpr QLatin1String funnelOptOut { "funnel.optOut" };
// The second copy of the device identifier, beside the keychain row. deviceId() overwrites it when
// a valid row differs, and restores the row from it when the row is missing or unusable. Clearing
// this entry alone therefore does not change the identifier while the row is valid.
inline constexpr QLatin1String deviceID { "device.id" };

// Onboarding suite (Config::onboardingDefaults)
inline constexpr QLatin1String tourSeenAt { "firstRun.tourSeenAt" };
// Shares its group with the tour entry but not its prefix: "onboarding." here, "firstRun." there.
inline constexpr QLatin1String onboardingStateVersion { "onboarding.stateVersion" };

} // namespace velmora::Config::Keys
