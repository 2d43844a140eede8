// The plain settings: switches, clamps, migrations and the build-time values read as settings.
#include "Config.h"
#include "ConfigReading.h"

#include "Log.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::Config {

using namespace reading;

namespace {

// Values that GoogleService::fromRawValue does not know are dropped one by one and repeats
// collapse, so a stored array that holds only unknown values gives an empty set, not the caller's
// fallback.
QSet<GoogleService> servicesFrom(const QStringList &rawValues)
{
    QSet<GoogleService> services;
    for (const QString &raw : rawValues) {
        if (const std::optional<GoogleService> service = GoogleService::fromRawValue(raw))
            services.insert(*service);
    }
    return services;
}

// A QSet has no defined iteration order, and it can differ between runs. Sorting makes equal sets
// store equal arrays.
QStringList sortedRawValues(const QSet<GoogleService> &services)
{
    QStringList raw;
    for (const GoogleService service : services)
        raw.append(service.rawValue());
    std::sort(raw.begin(), raw.end());
    return raw;
}

// The fallback stands in only when there is no array made wholly of texts. A stored empty array
// stays an empty set, which keeps "everything switched off" apart from "nothing chosen yet".
QSet<GoogleService> storedServices(
    const UserDefaults &defaults, const QString &key, const QSet<GoogleService> &fallback)
{
    const std::optional<QStringList> raw = textArray(defaults, key);
    return raw ? servicesFrom(*raw) : fallback;
}

// The rule of the two sign-in overrides: a set, non-blank variable decides alone.
bool signInOption(
    const UserDefaults &defaults, const Environment &environment, const QString &variable, const QString &key)
{
    // The variable reader may itself be unset; that counts as an absent variable and must be
    // tested before the call.
    if (const std::optional<QString> value = environment.variable ? environment.variable(variable) : std::nullopt) {
        const QString word = text::lowercased(text::trimmed(*value));
        // A non-blank word settles the answer even when it is none of the four: " ON " becomes
        // "on" and gives true, while "0" or "off" gives false although the stored setting is true.
        // Only a blank or absent variable lets the stored setting speak.
        if (!word.isEmpty())
            return word == u"1"_s || word == u"true"_s || word == u"on"_s || word == u"yes"_s;
    }
    return presentBoolean(defaults, key, false);
}

QString trimmedBuild(const QString &value)
{
    return text::trimmed(value);
}

} // namespace

// --- Transcription ---------------------------------------------------------------------------

QString transcriptionLanguage(const UserDefaults &defaults, const Environment &environment)
{
    // The order is the stored code, then the build's, then "multi". The stored code is returned as
    // it is, without a check against the offered languages; an empty one counts as absent.
    const std::optional<QString> stored = text(defaults, Keys::transcriptionLanguage);
    if (stored && !stored->isEmpty())
        return *stored;
    const QString built = trimmedBuild(environment.build.defaultTranscriptionLanguage);
    return built.isEmpty() ? u"multi"_s : built;
}

bool adaptiveLocalWhisperEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::localAdaptive, true);
}

bool localSpeakerDiarizationEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::localSpeakerDiarization, true);
}

bool russianAudioEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::russianAudio, true);
}

bool graniteLiveEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::graniteLive, true);
}

// Any stored object decides here through the lenient reading, whereas the typed readers around it
// ignore an object that is not a Boolean and give their default.
bool firefliesTranscriptEnhanceEnabled(const UserDefaults &defaults)
{
    return presentBoolean(defaults, Keys::firefliesEnhance, true);
}

bool transcriptDeduplicationEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::deduplicate, true);
}

bool transcriptPolishEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::transcriptPolish, true);
}

bool micNoiseSuppressionEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::micNoiseSuppression, false);
}

// Gives seconds between 2 and 15. A value that is no positive finite number is treated as unset
// and gives 6 rather than a bound: "" , "abc", "0" and "-3" give 6, while "1" gives 2 and "40"
// gives 15.
double transcriptionChunkSeconds(const Environment &environment)
{
    constexpr double fallback = 6;
    bool ok = false;
    const double seconds = trimmedBuild(environment.build.liveChunkSeconds).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || !(seconds > 0))
        return fallback;
    return std::clamp(seconds, 2.0, 15.0);
}

// --- Local model server ----------------------------------------------------------------------

QString lmStudioBaseURL(const UserDefaults &defaults)
{
    // Before "::" the name text means the namespace, and elsewhere the reading function, so both
    // can stand in one expression. Trimming comes before the empty test, so a stored blank gives
    // the loopback default too.
    const QString stored = text::trimmed(text(defaults, Keys::lmStudioBaseURL).value_or(QString()));
    return stored.isEmpty() ? u"http://127.0.0.1:1234"_s : stored;
}

// A blank address is stored as an empty text, not refused; lmStudioBaseURL then reads it as the
// default, so clearing the setting needs no separate removal.
void setLMStudioBaseURL(const QString &url, UserDefaults &defaults)
{
    defaults.setString(Keys::lmStudioBaseURL, text::trimmed(url));
}

// --- Copilot and assistant -------------------------------------------------------------------

bool brainstormEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::brainstorm, true);
}

bool agendaCheckerEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::agendaCheck, true);
}

// Off until a stored Boolean true turns it on, like the rhetoric and facilitation switches below;
// the other switches of this section default to on.
bool factCheckDuringCallsEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::factCheck, false);
}

bool rhetoricDuringCallsEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::rhetoric, false);
}

bool facilitationDuringCallsEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::facilitation, false);
}

bool clarifyingQuestionsEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::clarify, true);
}

bool meetingNotesInPrompts(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::notesSendWithAsks, true);
}

bool liveSummaryEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::liveSummary, true);
}

void setLiveSummaryCadence(LiveSummaryCadence cadence, UserDefaults &defaults)
{
    defaults.setString(Keys::liveSummaryCadence, cadence.rawValue());
}

bool blindSpotTextNotificationsEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::blindSpotText, true);
}

// Absent means on. Any stored object goes through the lenient reading, so one that is not a
// Boolean can still turn redaction off.
bool outboundRedactionEnabled(const UserDefaults &defaults)
{
    return presentBoolean(defaults, Keys::outboundRedaction, true);
}

// --- Grounding and connected apps ------------------------------------------------------------

bool connectedAppsGroundingEnabled(UserDefaults &defaults)
{
    // The store is taken as mutable because the first read may write. Once this key holds a
    // Boolean, the two older keys are no longer consulted here.
    if (const std::optional<bool> stored = defaults.boolean(Keys::groundingConnectedApps))
        return *stored;
    // Earlier versions kept two switches; the one switch is on only when both were.
    const bool migrated
        = typedBoolean(defaults, Keys::groundingApps, true) && typedBoolean(defaults, Keys::groundingTeam, true);
    // Saving the result makes the migration run once. With the apps switch on and the team switch
    // off it stores false; with neither present both count as on and it stores true.
    defaults.setBool(Keys::groundingConnectedApps, migrated);
    return migrated;
}

// The two older keys are kept equal to the new one, so if the new key were ever absent, the
// migration in connectedAppsGroundingEnabled would arrive at the same answer.
void setConnectedAppsGroundingEnabled(bool enabled, UserDefaults &defaults)
{
    defaults.setBool(Keys::groundingConnectedApps, enabled);
    defaults.setBool(Keys::groundingApps, enabled);
    defaults.setBool(Keys::groundingTeam, enabled);
}

bool groundLedgerEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::groundingLedger, true);
}

// One element that is not a text makes the whole array unreadable, and then no app is muted.
// Repeated ids collapse in the set.
QSet<QString> mutedConnectedApps(const UserDefaults &defaults)
{
    const QStringList ids = textArray(defaults, Keys::mutedApps).value_or(QStringList());
    return QSet<QString>(ids.cbegin(), ids.cend());
}

// --- Context and preparation -----------------------------------------------------------------

bool eventPrepEnabled(const UserDefaults &defaults)
{
    return presentBoolean(defaults, Keys::eventPrep, true);
}

// --- Call detection, reminders and recording -------------------------------------------------

bool callDetectionEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::callDetection, true);
}

bool ignoreMediaApps(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::ignoreMedia, true);
}

bool meetingRemindersEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::reminders, true);
}

// The clamp runs on the 64-bit value before the narrowing to int, so a huge number cannot wrap
// round: 0 gives 1, 90 gives 60, and 5000000000 also gives 60. A missing or non-integer value
// gives 5.
int meetingReminderMinutes(const UserDefaults &defaults)
{
    return int(std::clamp<qint64>(typedInteger(defaults, Keys::reminderMinutes, 5), 1, 60));
}

bool idleRecordingGuardEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::idleGuard, true);
}

// --- Appearance ------------------------------------------------------------------------------

AppAppearance appAppearance(const UserDefaults &defaults)
{
    // A missing mode and a text that fromRawValue does not know both end at dark, not at the
    // automatic appearance.
    const std::optional<QString> raw = text(defaults, Keys::appearanceMode);
    const std::optional<AppAppearance> appearance = raw ? AppAppearance::fromRawValue(*raw) : std::nullopt;
    return appearance.value_or(AppAppearance::dark);
}

void setAppAppearance(AppAppearance appearance, UserDefaults &defaults)
{
    defaults.setString(Keys::appearanceMode, appearance.rawValue());
}

// Used on both reading and writing, so a number put into the store by other means is still brought
// into range when it is read.
double clampedReadingTextScale(double scale)
{
    // NaN, infinities, zero and negative numbers carry no usable size and give the neutral 1.0,
    // not the nearest bound. Positive numbers are clamped: 0.5 gives 0.85 and 2 gives 1.6.
    if (!std::isfinite(scale) || !(scale > 0))
        return 1.0;
    return std::clamp(scale, 0.85, 1.6);
}

double readingTextScale(const UserDefaults &defaults)
{
    return clampedReadingTextScale(typedFloating(defaults, Keys::readingScale, 1.0));
}

void setReadingTextScale(double scale, UserDefaults &defaults)
{
    defaults.setFloating(Keys::readingScale, clampedReadingTextScale(scale));
}

// --- Google workspace ------------------------------------------------------------------------

QSet<GoogleService> googleEnabledServices(const UserDefaults &defaults)
{
    // The list is held in a local so that both iterators below belong to the same object; two
    // separate calls would return two lists. With nothing stored, every requestable service counts
    // as enabled.
    const QList<GoogleService> requestable = GoogleService::requestable();
    return storedServices(
        defaults, Keys::googleEnabledServices, QSet<GoogleService>(requestable.cbegin(), requestable.cend()));
}

void setGoogleEnabledServices(const QSet<GoogleService> &services, UserDefaults &defaults)
{
    defaults.setStringList(Keys::googleEnabledServices, sortedRawValues(services));
}

// With nothing stored no service counts as granted, the opposite of the enabled set: a grant has
// to have been recorded.
QSet<GoogleService> googleGrantedServices(const UserDefaults &defaults)
{
    return storedServices(defaults, Keys::googleGrantedServices, {});
}

void setGoogleGrantedServices(const QSet<GoogleService> &services, UserDefaults &defaults)
{
    defaults.setStringList(Keys::googleGrantedServices, sortedRawValues(services));
}

// --- Account and sign-in ---------------------------------------------------------------------

bool socialAccountLoginEnabled(const UserDefaults &defaults, const Environment &environment)
{
    return signInOption(defaults, environment, u"SOCIAL_ACCOUNT_LOGIN"_s, Keys::socialAccountLogin);
}

bool phoneSignInEnabled(const UserDefaults &defaults, const Environment &environment)
{
    return signInOption(defaults, environment, u"PHONE_SIGNIN"_s, Keys::phoneSignIn);
}

// No address and an empty one both remove the key, so no empty text is stored. The address is
// saved untrimmed, unlike the known account's.
void setLastSignedInEmail(const std::optional<QString> &email, UserDefaults &defaults)
{
    if (!email || email->isEmpty())
        defaults.removeObject(Keys::lastSignedInEmail);
    else
        defaults.setString(Keys::lastSignedInEmail, *email);
}

// Must stay in lower case: setKnownAccountEmail lowers the address before comparing its end with
// this. The "invalid" top-level domain is reserved, so no real mailbox can end this way.
QString devicePlaceholderEmailSuffix()
{
    return u"@device.brindove.invalid"_s;
}

// Only an absent value forgets the known account. A blank or a device placeholder address leaves
// the stored one untouched, so signing in with a placeholder does not erase the account known
// before.
void setKnownAccountEmail(const std::optional<QString> &email, UserDefaults &defaults)
{
    if (!email) {
        defaults.removeObject(Keys::knownAccountEmail);
        return;
    }
    const QString address = text::trimmed(*email);
    // Lower case serves the comparison alone; the address is stored trimmed, with its own
    // capitals.
    if (address.isEmpty() || text::lowercased(address).endsWith(devicePlaceholderEmailSuffix()))
        return;
    defaults.setString(Keys::knownAccountEmail, address);
}

// An absent key, a value that is not a text and an empty text all mean no known account.
bool hasKnownAccount(const UserDefaults &defaults)
{
    return !text(defaults, Keys::knownAccountEmail).value_or(QString()).isEmpty();
}

// --- Diagnostics -----------------------------------------------------------------------------

bool sessionLogEnabled(const UserDefaults &defaults)
{
    return typedBoolean(defaults, Keys::sessionLog, true);
}

// --- Onboarding suite ------------------------------------------------------------------------

const TaskLocal<std::optional<QString>> &onboardingSuiteName()
{
    // One object for the whole process, made on first use. All callers must share it, since a name
    // bound on one instance is looked up on that same instance; its default of no name means no
    // override.
    static const TaskLocal<std::optional<QString>> name { std::nullopt };
    return name;
}

UserDefaults onboardingDefaults(const TaskContext &context)
{
    // A name in the given context selects a separate store. If that store cannot be opened, the
    // code logs a warning and uses the standard one, so the caller gets a store either way, but
    // its writes then land in the standard settings.
    if (const std::optional<QString> name = onboardingSuiteName().get(context)) {
        if (std::optional<UserDefaults> suite = UserDefaults::open(*name))
            return *suite;
        qCWarning(Log::general) << "event=onboarding_suite_unavailable fallback=standard";
    }
    return UserDefaults::standard();
}

// --- Build-time values -----------------------------------------------------------------------

QString microsoftTenant(const Environment &environment)
{
    const QString tenant = trimmedBuild(environment.build.microsoftTenant);
    // "common" is the tenant of Microsoft's sign-in endpoint that is not tied to one organisation.
    return tenant.isEmpty() ? u"common"_s : tenant;
}

// A build without its own sign-in client shares the general Google client.
QString googleSignInClientID(const Environment &environment)
{
    const QString id = trimmedBuild(environment.build.googleSignInClientID);
    return id.isEmpty() ? googleClientID(environment) : id;
}

// Falls back by itself: whether the secret is the build's sign-in one does not depend on which
// client id was chosen.
QString googleSignInClientSecret(const Environment &environment)
{
    const QString secret = trimmedBuild(environment.build.googleSignInClientSecret);
    return secret.isEmpty() ? googleClientSecret(environment) : secret;
}

QString googleClientID(const Environment &environment)
{
    return trimmedBuild(environment.build.googleClientID);
}

QList<MCPServerDescriptor> preRegisteredConnectors(const Environment &environment)
{
    // Like every build value, trimmed before use.
    MCPProviderClientValues values = environment.build.mcpProviderClients;
    // The pointers lead into the local copy, so the environment stays unchanged. A value missing
    // from this list reaches the catalogue untrimmed, so a new field of the struct has to be added
    // here as well.
    for (QString *value :
        { &values.hubspotClientID, &values.hubspotClientSecret, &values.affinityClientID, &values.affinityClientSecret,
            &values.zoomClientID, &values.zoomClientSecret, &values.gmailClientID, &values.gmailClientSecret,
            &values.googleAnalyticsClientID, &values.googleAnalyticsClientSecret, &values.slackClientID })
        *value = trimmedBuild(*value);
    return MCPCatalog::preRegistered(values);
}

QString googleClientSecret(const Environment &environment)
{
    return trimmedBuild(environment.build.googleClientSecret);
}

QString microsoftClientID(const Environment &environment)
{
    return trimmedBuild(environment.build.microsoftClientID);
}

} // namespace velmora::Config
