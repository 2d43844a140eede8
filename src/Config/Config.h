#pragma once

#include "ConfigEnvironment.h"
#include "ConfigKeys.h"
#include "Models/AI/LiveSummaryCadence.h"
#include "Models/DesignSystem/AppAppearance.h"
#include "Models/Integrations/GoogleService.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QList>
#include <QSet>

#include <optional>
#include <utility>

namespace velmora {

struct ContextSet;
struct QuickPrompt;

// The settings facade: user settings read from and written to the user-defaults store at every
// access, each with its built-in default, clamp and migration applied on the spot; nothing is
// cached. Every member takes the store its caller was given (the app's, or a test's), and those
// that read build-time values, the account session, the machine or the process environment also
// take an Environment, defaulting to the real one. No getter throws: a value stored with the wrong kind,
// a non-finite number, undecodable JSON or an odd environment value reads as the default, and the
// stored value stays as it is until the next write.
//
// The choices derived from several settings (engine, local model, language model, endpoints) are
// in ConfigSelection.h; the credential members in ConfigCredentials.h; the device id in
// ConfigDevice.h.
namespace Config {

// --- Transcription ---------------------------------------------------------------------------

// "transcription.language"; an empty stored text reads as absent, then the build's default
// language, then "multi".
QString transcriptionLanguage(const UserDefaults &defaults, const Environment &environment = Environment::current());
bool adaptiveLocalWhisperEnabled(const UserDefaults &defaults); // true
bool localSpeakerDiarizationEnabled(const UserDefaults &defaults); // true
bool russianAudioEnabled(const UserDefaults &defaults); // true
bool graniteLiveEnabled(const UserDefaults &defaults); // true
// A present Boolean: any stored value counts by the store's lenient reading.
bool firefliesTranscriptEnhanceEnabled(const UserDefaults &defaults); // true
bool transcriptDeduplicationEnabled(const UserDefaults &defaults); // true
bool transcriptPolishEnabled(const UserDefaults &defaults); // true
bool micNoiseSuppressionEnabled(const UserDefaults &defaults); // false
// The build's live chunk length in seconds: 6 when unparsable, not finite or not above 0, else
// clamped to 2 ... 15.
double transcriptionChunkSeconds(const Environment &environment = Environment::current());

// --- Local model server ----------------------------------------------------------------------

// "lmstudio.baseURL" trimmed; blank reads as "http://127.0.0.1:1234".
QString lmStudioBaseURL(const UserDefaults &defaults);
// Stores the text trimmed.
void setLMStudioBaseURL(const QString &url, UserDefaults &defaults);

// --- Copilot and assistant -------------------------------------------------------------------

bool brainstormEnabled(const UserDefaults &defaults); // true
bool agendaCheckerEnabled(const UserDefaults &defaults); // true
bool factCheckDuringCallsEnabled(const UserDefaults &defaults); // false
bool rhetoricDuringCallsEnabled(const UserDefaults &defaults); // false
bool facilitationDuringCallsEnabled(const UserDefaults &defaults); // false
bool clarifyingQuestionsEnabled(const UserDefaults &defaults); // true
// Send the meeting notes with questions.
bool meetingNotesInPrompts(const UserDefaults &defaults); // true
bool liveSummaryEnabled(const UserDefaults &defaults); // true
// Stores the raw value under "liveSummary.cadence" (the live summary reads it itself).
void setLiveSummaryCadence(LiveSummaryCadence cadence, UserDefaults &defaults);
bool blindSpotTextNotificationsEnabled(const UserDefaults &defaults); // true
// A present Boolean.
bool outboundRedactionEnabled(const UserDefaults &defaults); // true

// The user's quick prompts ("prompts.custom", a data value holding a JSON array). Elements that do
// not decode are skipped, not the list, and are written back after the user's prompts; a stored
// value that is not a JSON array at all reads as no prompts.
QList<QuickPrompt> customPrompts(const UserDefaults &defaults);
// Replaces the user's prompts. A stored value that cannot be read as a JSON array is first kept
// aside under "prompts.custom.unreadable" (or "-2", "-3", ... when taken), with a warning.
bool setCustomPrompts(const QList<QuickPrompt> &prompts, UserDefaults &defaults);
// Whether the stored prompts read whole: some elements, or the whole value, may not decode (both
// are kept as stored).
enum class CustomPromptsReadState { readable, partlyReadable, unreadable };
CustomPromptsReadState customPromptsReadState(const UserDefaults &defaults);

// --- Grounding and connected apps ------------------------------------------------------------

// "grounding.connectedApps"; when it holds no Boolean, true only when neither legacy key
// ("grounding.apps", "grounding.team") holds false, and that result is stored.
bool connectedAppsGroundingEnabled(UserDefaults &defaults);
// Writes all three grounding keys.
void setConnectedAppsGroundingEnabled(bool enabled, UserDefaults &defaults);
// Read the team decision ledger for answers.
bool groundLedgerEnabled(const UserDefaults &defaults); // true
QSet<QString> mutedConnectedApps(const UserDefaults &defaults); // empty

// --- Context and preparation -----------------------------------------------------------------

// Moves the value under `key`, kind and bytes as they were, to "<key>.unreadable" (or "-2", "-3",
// ... when taken), with a warning, so that a write of a list that did not read loses nothing.
// Returns the key it was moved to; `key` itself is left as it was.
QString keepUnreadableAside(UserDefaults &defaults, const QString &key);

// `prefix` followed by the owner in unpadded Base64url, for state kept per history owner; none
// unless the owner (trimmed) is "local-device" or a non-empty "account:" id.
std::optional<QString> ownerScopedKey(const QString &prefix, const std::optional<QString> &ownerID);
// The source and target keys for moving one owner's list under `prefix` onto another's; none when
// either owner keeps no list or both spell one owner. A source that is no list is set aside first.
std::optional<std::pair<QString, QString>> ownerListMove(
    const QString &prefix, const QString &from, const QString &to, UserDefaults &defaults);

// The user-defaults key of the saved context sets (a data value holding a JSON array).
QString contextSetsKey();

// What "context.sets" holds, read element by element.
struct StoredContextSets
{
    QList<ContextSet> sets;
    // Elements that did not decode, exactly as stored, so that a write never drops them.
    QJsonArray undecodable;
    // Something is stored that is not a JSON array: it reads as no sets, and a write keeps it aside.
    bool unreadable = false;
};
StoredContextSets storedContextSets(const UserDefaults &defaults);

// The saved context sets that decode; an element that does not decode is skipped, not the list.
QList<ContextSet> contextSets(const UserDefaults &defaults);
// Replaces the saved sets with `sets`, keeping stored elements that did not decode after them. A
// stored value that is not a JSON array is first kept aside under "context.sets.unreadable" (or
// "-2", "-3", ... when taken), with a warning.
bool setContextSets(const QList<ContextSet> &sets, UserDefaults &defaults);

// A present Boolean.
bool eventPrepEnabled(const UserDefaults &defaults); // true

// --- Call detection, reminders and recording -------------------------------------------------

bool callDetectionEnabled(const UserDefaults &defaults); // true
bool ignoreMediaApps(const UserDefaults &defaults); // true
bool meetingRemindersEnabled(const UserDefaults &defaults); // true
// 5 by default; values of 1 or less read as 1, above 60 as 60.
int meetingReminderMinutes(const UserDefaults &defaults);
bool idleRecordingGuardEnabled(const UserDefaults &defaults); // true

// --- Appearance ------------------------------------------------------------------------------

// Absent or unknown text reads as dark.
AppAppearance appAppearance(const UserDefaults &defaults);
void setAppAppearance(AppAppearance appearance, UserDefaults &defaults);
// The reading-text scale rule, on both sides: not a positive finite number gives 1.0, otherwise
// clamped to 0.85 ... 1.6.
double clampedReadingTextScale(double scale);
double readingTextScale(const UserDefaults &defaults);
void setReadingTextScale(double scale, UserDefaults &defaults);

// --- Google workspace ------------------------------------------------------------------------

// Stored as text arrays of raw values; texts that name no service are ignored. The setters store
// the set sorted in ascending text order.
QSet<GoogleService> googleEnabledServices(const UserDefaults &defaults); // requestable
void setGoogleEnabledServices(const QSet<GoogleService> &services, UserDefaults &defaults);
QSet<GoogleService> googleGrantedServices(const UserDefaults &defaults); // empty
void setGoogleGrantedServices(const QSet<GoogleService> &services, UserDefaults &defaults);

// --- Account and sign-in ---------------------------------------------------------------------

// SOCIAL_ACCOUNT_LOGIN decides when set and not blank ("1", "true", "on", "yes" in any case, with
// blanks around, enable; anything else disables); otherwise "auth.socialAccountLogin" (a present
// Boolean, false by default).
bool socialAccountLoginEnabled(const UserDefaults &defaults, const Environment &environment = Environment::current());
// The same with PHONE_SIGNIN and "auth.phoneSignIn".
bool phoneSignInEnabled(const UserDefaults &defaults, const Environment &environment = Environment::current());
// An absent or empty address removes the key; any other is stored unchanged.
void setLastSignedInEmail(const std::optional<QString> &email, UserDefaults &defaults);
// The end of the placeholder address of device-only accounts: "@device.brindove.invalid"
// (".invalid" is reserved and never a real mail domain).
QString devicePlaceholderEmailSuffix();
// Absent removes the key. Otherwise the address trimmed is stored, unless it is empty or a
// device placeholder (compared lower-cased): then the stored address stays.
void setKnownAccountEmail(const std::optional<QString> &email, UserDefaults &defaults);
// "account.knownAccountEmail" holds a non-empty text (not trimmed).
bool hasKnownAccount(const UserDefaults &defaults);

// --- Diagnostics -----------------------------------------------------------------------------

bool sessionLogEnabled(const UserDefaults &defaults); // true

// --- Onboarding suite ------------------------------------------------------------------------

// The suite the onboarding state is kept in, for the task it is bound to (none by default).
const TaskLocal<std::optional<QString>> &onboardingSuiteName();
// The suite named by onboardingSuiteName() in `context` when one is bound and can be opened,
// else the standard store.
UserDefaults onboardingDefaults(const TaskContext &context = TaskContext());

// --- Build-time values -----------------------------------------------------------------------

// Trimmed; blank gives "common".
QString microsoftTenant(const Environment &environment = Environment::current());
// The sign-in client's values trimmed; blank falls back to the workspace client's (trimmed).
QString googleSignInClientID(const Environment &environment = Environment::current());
QString googleSignInClientSecret(const Environment &environment = Environment::current());
// The workspace connection's client and the Entra client id, trimmed.
QString googleClientID(const Environment &environment = Environment::current());
QString googleClientSecret(const Environment &environment = Environment::current());
QString microsoftClientID(const Environment &environment = Environment::current());
// The connectors whose OAuth client this build carries (build values, trimmed by the catalog).
QList<MCPServerDescriptor> preRegisteredConnectors(const Environment &environment = Environment::current());

} // namespace Config

} // namespace velmora

#include "ConfigSelection.h"
