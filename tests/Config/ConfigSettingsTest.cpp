/*
 * Checks how Config turns raw stored values, environment variables and build values into settings,
 * and what its setters write back. Most tests put a value into a UserDefaults store, often of the
 * wrong kind or out of range, call a getter, and then look at the store itself to see whether
 * reading or writing changed it. Wide rules are held in tables of cases that a loop runs, so a new
 * setting or edge case is usually one more row. The last test leaves the shared fixture and works
 * with named stores that are chosen through a TaskContext.
 */
#include "Config/Config.h"

#include "ConfigTestEnvironment.h"
#include "Models/ContextSet.h"
#include "Models/QuickPrompt.h"
#include "Onboarding/FirstRunState.h"
#include "support/TempHome.h"

#include <QUuid>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// GoogleTest builds a new fixture object for each test, so a test may fill the store or alter the
// build values and variables without affecting the next one. Within one test, however, both
// members keep their changes, which is why several loops below create a store of their own for
// each case.
class Settings : public testing::Test
{
protected:
    UserDefaults defaults = UserDefaults::inMemory();
    Config::Environment environment = test::defaultBuildEnvironment();
};

// Nothing is stored before these reads, so each expectation is the fallback a user sees before
// changing a setting. Changing a default in Config means changing it here and, where the setting
// has a row, in the tables below.
TEST_F(Settings, aFreshInstallReadsTheBuiltInDefaults)
{
    EXPECT_EQ(Config::transcriptionLanguage(defaults, environment), u"multi"_s);
    EXPECT_EQ(Config::selectedModelID(defaults), u"auto"_s);
    EXPECT_EQ(Config::lmStudioBaseURL(defaults), u"http://127.0.0.1:1234"_s);
    EXPECT_TRUE(Config::meetingRemindersEnabled(defaults));
    EXPECT_EQ(Config::meetingReminderMinutes(defaults), 5);
    EXPECT_EQ(Config::appAppearance(defaults), AppAppearance::dark);
    EXPECT_EQ(Config::readingTextScale(defaults), 1.0);
    EXPECT_TRUE(Config::customPrompts(defaults).isEmpty());
    EXPECT_TRUE(Config::mutedConnectedApps(defaults).isEmpty());
    EXPECT_EQ(Config::googleEnabledServices(defaults),
        (QSet<GoogleService> { GoogleService::calendar, GoogleService::docs, GoogleService::sheets,
            GoogleService::slides, GoogleService::forms }));
    EXPECT_TRUE(Config::googleGrantedServices(defaults).isEmpty());
    EXPECT_FALSE(Config::socialAccountLoginEnabled(defaults, environment));
    EXPECT_FALSE(Config::phoneSignInEnabled(defaults, environment));
    EXPECT_FALSE(Config::hasKnownAccount(defaults));
    // This must stay the last check, because it covers all the reads above it: none of them may
    // save its default. connectedAppsGroundingEnabled is not among them, as its first read does
    // store a result.
    EXPECT_TRUE(defaults.keys().isEmpty()) << "reading the plain settings writes nothing";
}

// Every Boolean switch: its key, default and rule.
struct Switch
{
    const char *name;
    std::function<bool(const UserDefaults &)> read;
    QLatin1String key;
    bool defaultValue;
    // The two rules part on a stored integer 0: a present Boolean reads it as false, while a typed
    // Boolean treats it as no answer and gives the default.
    bool present; // a present Boolean (lenient reading of any stored value), else a typed Boolean
};

// Each row pairs a getter with the key it must read. A getter wired to a neighbour's key fails at
// the "stored Boolean" step, because the test writes only the key named in the row and expects the
// opposite of the default.
const Switch switches[] = {
    { "adaptive", [](const UserDefaults &d) { return Config::adaptiveLocalWhisperEnabled(d); },
        Config::Keys::localAdaptive, true, false },
    { "diarization", [](const UserDefaults &d) { return Config::localSpeakerDiarizationEnabled(d); },
        Config::Keys::localSpeakerDiarization, true, false },
    { "russian", [](const UserDefaults &d) { return Config::russianAudioEnabled(d); }, Config::Keys::russianAudio, true,
        false },
    { "granite", [](const UserDefaults &d) { return Config::graniteLiveEnabled(d); }, Config::Keys::graniteLive, true,
        false },
    { "fireflies", [](const UserDefaults &d) { return Config::firefliesTranscriptEnhanceEnabled(d); },
        Config::Keys::firefliesEnhance, true, true },
    { "dedup", [](const UserDefaults &d) { return Config::transcriptDeduplicationEnabled(d); },
        Config::Keys::deduplicate, true, false },
    { "polish", [](const UserDefaults &d) { return Config::transcriptPolishEnabled(d); },
        Config::Keys::transcriptPolish, true, false },
    { "noise", [](const UserDefaults &d) { return Config::micNoiseSuppressionEnabled(d); },
        Config::Keys::micNoiseSuppression, false, false },
    { "brainstorm", [](const UserDefaults &d) { return Config::brainstormEnabled(d); }, Config::Keys::brainstorm, true,
        false },
    { "agenda", [](const UserDefaults &d) { return Config::agendaCheckerEnabled(d); }, Config::Keys::agendaCheck, true,
        false },
    { "factcheck", [](const UserDefaults &d) { return Config::factCheckDuringCallsEnabled(d); },
        Config::Keys::factCheck, false, false },
    { "rhetoric", [](const UserDefaults &d) { return Config::rhetoricDuringCallsEnabled(d); }, Config::Keys::rhetoric,
        false, false },
    { "facilitation", [](const UserDefaults &d) { return Config::facilitationDuringCallsEnabled(d); },
        Config::Keys::facilitation, false, false },
    { "clarify", [](const UserDefaults &d) { return Config::clarifyingQuestionsEnabled(d); }, Config::Keys::clarify,
        true, false },
    { "notes", [](const UserDefaults &d) { return Config::meetingNotesInPrompts(d); }, Config::Keys::notesSendWithAsks,
        true, false },
    { "summary", [](const UserDefaults &d) { return Config::liveSummaryEnabled(d); }, Config::Keys::liveSummary, true,
        false },
    { "blindspot", [](const UserDefaults &d) { return Config::blindSpotTextNotificationsEnabled(d); },
        Config::Keys::blindSpotText, true, false },
    { "redaction", [](const UserDefaults &d) { return Config::outboundRedactionEnabled(d); },
        Config::Keys::outboundRedaction, true, true },
    { "ledger", [](const UserDefaults &d) { return Config::groundLedgerEnabled(d); }, Config::Keys::groundingLedger,
        true, false },
    { "prep", [](const UserDefaults &d) { return Config::eventPrepEnabled(d); }, Config::Keys::eventPrep, true, true },
    { "calldetect", [](const UserDefaults &d) { return Config::callDetectionEnabled(d); }, Config::Keys::callDetection,
        true, false },
    { "media", [](const UserDefaults &d) { return Config::ignoreMediaApps(d); }, Config::Keys::ignoreMedia, true,
        false },
    { "reminders", [](const UserDefaults &d) { return Config::meetingRemindersEnabled(d); }, Config::Keys::reminders,
        true, false },
    { "idle", [](const UserDefaults &d) { return Config::idleRecordingGuardEnabled(d); }, Config::Keys::idleGuard, true,
        false },
    { "sessionlog", [](const UserDefaults &d) { return Config::sessionLogEnabled(d); }, Config::Keys::sessionLog, true,
        false },
};

// Each row gets an empty store, so the first read really sees an absent key. The later writes
// replace one another under the same key, which means each read depends only on the write just
// before it.
TEST_F(Settings, everySwitchReadsItsKeyWithItsDefaultAndRule)
{
    for (const Switch &s : switches) {
        UserDefaults store = UserDefaults::inMemory();
        EXPECT_EQ(s.read(store), s.defaultValue) << s.name << ": absent";
        // The opposite of the default is stored because storing the default itself would pass even
        // if the getter never looked at the key.
        store.setBool(s.key, !s.defaultValue);
        EXPECT_EQ(s.read(store), !s.defaultValue) << s.name << ": stored Boolean";

        // Stored with another kind: a typed Boolean ignores it, a present Boolean reads it leniently.
        store.setString(s.key, u"yes"_s);
        // Text "yes" separates the rules where the default is false: the typed "noise" switch
        // stays false although the text would read as true. The present switches in the table all
        // default to true, so for them the integer 0 below is the telling case.
        EXPECT_EQ(s.read(store), s.present ? true : s.defaultValue) << s.name << ": text yes";
        store.setInteger(s.key, 0);
        EXPECT_EQ(s.read(store), s.present ? false : s.defaultValue) << s.name << ": integer 0";
        store.setData(s.key, QByteArray("1"));
        EXPECT_EQ(s.read(store), s.present ? false : s.defaultValue) << s.name << ": data";
        // The data written last must still be there as data. A getter that saved its
        // interpretation, such as false, would destroy what was stored.
        EXPECT_EQ(store.data(s.key), QByteArray("1")) << s.name << ": reading keeps the stored value";
    }
}

// An integer is limited to the range 1 to 60, so 0 gives 1 and 90 gives 60. Any other kind gives
// the default 5: the text "10" and the floating 10.0 both read as 5, not 10. The 64-bit extremes
// guard the order of steps, since narrowing the largest value to a 32-bit int first would make it
// -1 and give 1 instead of 60.
TEST_F(Settings, reminderMinutesAreClampedAndOnlyIntegersCount)
{
    struct Case
    {
        QVariant stored;
        int minutes;
    };
    const Case cases[] = {
        { QVariant(qint64(0)), 1 },
        { QVariant(qint64(1)), 1 },
        { QVariant(qint64(-40)), 1 },
        { QVariant(qint64(30)), 30 },
        { QVariant(qint64(60)), 60 },
        { QVariant(qint64(90)), 60 },
        { QVariant(std::numeric_limits<qint64>::max()), 60 },
        { QVariant(std::numeric_limits<qint64>::min()), 1 },
        { QVariant(u"10"_s), 5 },
        { QVariant(10.0), 5 },
    };
    for (const Case &c : cases) {
        // The cases share one store, so a refused write would leave the previous case's value in
        // place and the read below would judge the wrong input. The assertion stops the test at
        // that point.
        ASSERT_TRUE(defaults.setObject(Config::Keys::reminderMinutes, c.stored));
        EXPECT_EQ(Config::meetingReminderMinutes(defaults), c.minutes) << c.stored.toString().toStdString();
    }
}

// Two rules apply in order. Zero, negative and non-finite scales are meaningless and give 1.0;
// what remains is limited to 0.85 to 1.6. So 0.5 becomes 0.85 but -1 becomes 1.0, and the smallest
// positive double, being above zero, becomes 0.85. Clamping first would turn -1 into 0.85 and
// infinity into 1.6.
TEST_F(Settings, readingScaleIsClampedOnReadAndOnWrite)
{
    struct Case
    {
        double scale;
        double clamped;
    };
    const Case cases[] = {
        { 2.0, 1.6 },
        { 0.5, 0.85 },
        { -1, 1.0 },
        { 0, 1.0 },
        { 1.2, 1.2 },
        { 0.85, 0.85 },
        { 1.6, 1.6 },
        { std::numeric_limits<double>::quiet_NaN(), 1.0 },
        { std::numeric_limits<double>::infinity(), 1.0 },
        { -std::numeric_limits<double>::infinity(), 1.0 },
        { std::numeric_limits<double>::denorm_min(), 0.85 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Config::clampedReadingTextScale(c.scale), c.clamped) << c.scale;
        Config::setReadingTextScale(c.scale, defaults);
        // The raw value is read from the store rather than through readingTextScale, because that
        // getter clamps as well and would hide a setter that stored the scale unchanged.
        EXPECT_EQ(defaults.floating(Config::Keys::readingScale), c.clamped) << "the setter stores the clamped value";
        // Here the unclamped scale is written straight to the store, past the setter, to show that
        // the getter limits values by itself: a stored 2.0 still reads as 1.6. Non-finite scales
        // are tried only through the clamp function and the setter.
        if (std::isfinite(c.scale)) {
            defaults.setFloating(Config::Keys::readingScale, c.scale);
            EXPECT_EQ(Config::readingTextScale(defaults), c.clamped) << c.scale;
        }
    }
    // Had the integer 2 been accepted as a number, the result would be 1.6, the upper limit.
    // Getting 1.0 shows that the kind is checked before the range.
    defaults.setInteger(Config::Keys::readingScale, 2);
    EXPECT_EQ(Config::readingTextScale(defaults), 1.0) << "an integer is not a floating value";
}

// The match is exact and case-sensitive, so "Light" reads as dark. The raw value of automatic is
// "auto"; the plausible "system" is not recognised and also reads as dark.
TEST_F(Settings, appearanceReadsDarkForAnythingButItsThreeRawValues)
{
    const std::pair<QVariant, AppAppearance> cases[] = {
        { QVariant(u"auto"_s), AppAppearance::automatic },
        { QVariant(u"light"_s), AppAppearance::light },
        { QVariant(u"dark"_s), AppAppearance::dark },
        { QVariant(u"system"_s), AppAppearance::dark },
        { QVariant(u"Light"_s), AppAppearance::dark },
        { QVariant(qint64(1)), AppAppearance::dark },
    };
    for (const auto &[stored, appearance] : cases) {
        ASSERT_TRUE(defaults.setObject(Config::Keys::appearanceMode, stored));
        EXPECT_EQ(Config::appAppearance(defaults), appearance) << stored.toString().toStdString();
    }
    // The setter has to write the same text that the getter accepts. Writing the enumerator's own
    // name, "automatic", would read back as dark.
    Config::setAppAppearance(AppAppearance::automatic, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::appearanceMode), u"auto"_s);
}

// The new key answers if it holds a Boolean. Otherwise the result is the two legacy switches
// joined by "and", where an absent or mistyped switch counts as on. For "team off" that is true
// and false, giving false; with the text "false" and the integer 0 both switches count as on,
// giving true. The result is then saved under the new key.
TEST_F(Settings, connectedAppsGroundingMigratesFromTheTwoLegacySwitchesOnce)
{
    struct Case
    {
        const char *name;
        // An empty optional leaves the key absent, which is a different case from a key that holds
        // a value of the wrong kind.
        std::optional<QVariant> connectedApps, apps, team;
        bool result;
    };
    const Case cases[] = {
        { "all absent", {}, {}, {}, true },
        { "apps off", {}, QVariant(false), {}, false },
        { "team off", {}, QVariant(true), QVariant(false), false },
        { "both on", {}, QVariant(true), QVariant(true), true },
        { "mistyped legacy reads as on", {}, QVariant(u"false"_s), QVariant(qint64(0)), true },
        { "the new key answers", QVariant(true), QVariant(false), QVariant(false), true },
        { "a mistyped new key migrates", QVariant(u"false"_s), QVariant(false), {}, false },
    };
    for (const Case &c : cases) {
        // A shared store would not work here: the first read saves the new key, and later cases
        // would be answered by it instead of migrating.
        UserDefaults store = UserDefaults::inMemory();
        if (c.connectedApps)
            store.setObject(Config::Keys::groundingConnectedApps, *c.connectedApps);
        if (c.apps)
            store.setObject(Config::Keys::groundingApps, *c.apps);
        if (c.team)
            store.setObject(Config::Keys::groundingTeam, *c.team);
        EXPECT_EQ(Config::connectedAppsGroundingEnabled(store), c.result) << c.name;
        // The result is stored even when all three keys were absent, so this getter, unlike the
        // plain ones, writes as it reads.
        EXPECT_EQ(store.boolean(Config::Keys::groundingConnectedApps), c.result) << c.name << ": stored";
        // From then on the new key answers, whatever the legacy keys say.
        store.setBool(Config::Keys::groundingApps, !c.result);
        // The legacy switch has just been set to the opposite of the result. For "apps off" a
        // second migration would now give true, so the unchanged false shows that the stored key
        // is used.
        EXPECT_EQ(Config::connectedAppsGroundingEnabled(store), c.result) << c.name;
    }

    // The setter writes the legacy keys along with the new one, so code that reads any of the
    // three finds the same answer.
    Config::setConnectedAppsGroundingEnabled(false, defaults);
    for (const QLatin1String key :
        { Config::Keys::groundingConnectedApps, Config::Keys::groundingApps, Config::Keys::groundingTeam })
        EXPECT_EQ(defaults.boolean(key), false) << key.data();
}

// The list is stored as UTF-8 JSON bytes, not as a string list. A null shortTitle decodes to an
// empty optional, while "Рез." is kept, so a reader can tell a missing short title from a given
// one.
TEST_F(Settings, customPromptsAreAJsonArrayOfQuickPrompts)
{
    const QByteArray stored = R"([
        {"id":"custom-1","icon":"🧭","title":"Next step","shortTitle":null,"tooltip":"Ask what's next",
         "prompt":"What should I say next?","isCustom":true},
        {"id":"custom-2","icon":"📝","title":"Резюме","shortTitle":"Рез.","tooltip":"t","prompt":"p","isCustom":true}
    ])";
    defaults.setData(Config::Keys::customPrompts, stored);
    const QList<QuickPrompt> prompts = Config::customPrompts(defaults);
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts[0].icon, u"🧭"_s);
    EXPECT_EQ(prompts[0].shortTitle, std::nullopt);
    EXPECT_EQ(prompts[1].shortTitle, u"Рез."_s);

    // The setter replaces the list. The first prompt decoded properly and is absent from the new
    // list, so it is gone afterwards and only one element is written.
    ASSERT_TRUE(Config::setCustomPrompts({ prompts[1] }, defaults));
    const QJsonArray written = json::parse(*defaults.data(Config::Keys::customPrompts)).toArray();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toObject().value(u"title"_s).toString(), u"Резюме"_s);
    EXPECT_EQ(Config::customPrompts(defaults), QList<QuickPrompt> { prompts[1] });
}

// Saving prompts must not destroy bytes that could not be understood. The old value ends up under
// a separate key, while the new list takes the normal key and the setter still reports success.
TEST_F(Settings, customPromptsThatCannotBeReadAreKeptAsideAndTheWriteSucceeds)
{
    const QuickPrompt mine { u"custom-3"_s, u"✨"_s, u"Mine"_s, std::nullopt, u"t"_s, u"p"_s, true };
    // The inputs fail in different ways: JSON cut short, an object and a string where an array is
    // needed, and a byte that is not valid UTF-8. All four read as an empty list.
    const QByteArray unreadable[] = { "[{\"id\":", "{\"id\":\"custom-1\"}", "\"prompts\"", "\xff" };
    QStringList asideKeys;
    for (const QByteArray &bytes : unreadable) {
        defaults.setData(Config::Keys::customPrompts, bytes);
        EXPECT_TRUE(Config::customPrompts(defaults).isEmpty()) << bytes.constData();
        EXPECT_TRUE(Config::setCustomPrompts({ mine }, defaults)) << bytes.constData();
        EXPECT_EQ(Config::customPrompts(defaults), QList<QuickPrompt> { mine }) << bytes.constData();
        // The first key has no number and the next ones count from 2. With one key already
        // collected, size() + 1 gives "prompts.custom.unreadable-2", and the fourth input ends in
        // -4. Reusing a key would overwrite the value set aside before it.
        asideKeys << (asideKeys.isEmpty() ? u"prompts.custom.unreadable"_s
                                          : u"prompts.custom.unreadable-%1"_s.arg(asideKeys.size() + 1));
        EXPECT_EQ(defaults.data(asideKeys.last()), bytes) << "each unreadable value keeps a key of its own";
    }
    // A value of another kind keeps its kind aside.
    defaults.setObject(Config::Keys::customPrompts, QVariant(qint64(7)));
    EXPECT_TRUE(Config::setCustomPrompts({ mine }, defaults));
    // Four keys are taken by the loop, so this value goes to number 5. It is read back as the
    // integer 7, which shows that it was not turned into text or bytes on the way.
    EXPECT_EQ(defaults.integer(u"prompts.custom.unreadable-5"_s), 7);

    // One element that does not decode is carried along, not lost with the list.
    defaults.setData(Config::Keys::customPrompts, R"([{"id":"custom-1","icon":"a","title":"Old","tooltip":"t",
        "prompt":"p","isCustom":true},{"id":42}])");
    // The second element has a numeric id and none of the other fields, so it is left out, but it
    // does not make the whole list unreadable.
    ASSERT_EQ(Config::customPrompts(defaults).size(), 1);
    ASSERT_TRUE(Config::setCustomPrompts({ mine }, defaults));
    const QJsonArray written = json::parse(*defaults.data(Config::Keys::customPrompts)).toArray();
    // The two elements are the new prompt and the undecodable one, which follows it with its id
    // still the number 42. The decodable "Old" prompt is not carried along, since the caller could
    // see it and left it out of the new list.
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].toObject().value(u"id"_s).toString(), u"custom-3"_s);
    EXPECT_EQ(written[1].toObject().value(u"id"_s).toInteger(), 42);
}

// A variable that is not blank decides alone. It is trimmed and compared without regard to case;
// 1, yes, on and true enable the option, and other text such as "2" or "enabled" disables it even
// over a stored true. A blank variable counts as unset, so " \t" lets the stored true through.
// Stored values are read leniently: the text "yes" is on and the integer 0 is off.
TEST_F(Settings, signInOptionsFollowTheEnvironmentWhenItIsSet)
{
    struct Case
    {
        std::optional<QString> variable;
        std::optional<QVariant> stored;
        bool enabled;
    };
    const Case cases[] = {
        { u"  YES \n"_s, QVariant(false), true },
        { u"1"_s, {}, true },
        { u"On"_s, {}, true },
        { u"true"_s, {}, true },
        { u"no"_s, QVariant(true), false },
        { u"2"_s, QVariant(true), false },
        { u"enabled"_s, QVariant(true), false },
        { u""_s, {}, false },
        { u" \t"_s, QVariant(true), true },
        { std::nullopt, QVariant(u"yes"_s), true },
        { std::nullopt, QVariant(qint64(0)), false },
        { std::nullopt, {}, false },
    };
    for (const Case &c : cases) {
        // Both options follow the same rule, so each case runs once with each pair of variable
        // name and key. Using the wrong variable or key for one of them fails only in its own
        // pass.
        for (const bool social : { true, false }) {
            UserDefaults store = UserDefaults::inMemory();
            const QString variable = social ? u"SOCIAL_ACCOUNT_LOGIN"_s : u"PHONE_SIGNIN"_s;
            // The environment lives as long as the test, unlike the store. A case without a
            // variable therefore passes an empty set explicitly instead of skipping the call and
            // relying on what the previous case left.
            if (c.variable)
                test::setVariables(environment, { { variable, *c.variable } });
            else
                test::setVariables(environment, {});
            if (c.stored)
                store.setObject(social ? Config::Keys::socialAccountLogin : Config::Keys::phoneSignIn, *c.stored);
            const bool enabled = social ? Config::socialAccountLoginEnabled(store, environment)
                                        : Config::phoneSignInEnabled(store, environment);
            EXPECT_EQ(enabled, c.enabled)
                << variable.toStdString() << "=" << c.variable.value_or(u"<unset>"_s).toStdString();
        }
    }
}

// The setter trims the address before it stores it. Blank addresses and those ending in the device
// placeholder suffix are ignored, so they never replace a real address that is already known. The
// suffix is matched after trimming and without regard to case.
TEST_F(Settings, knownAccountEmailIgnoresBlanksAndDevicePlaceholders)
{
    Config::setKnownAccountEmail(u"  ana@example.com \n"_s, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::knownAccountEmail), u"ana@example.com"_s);
    EXPECT_TRUE(Config::hasKnownAccount(defaults));

    const QString ignored[]
        = { u""_s, u" \t\n"_s, u"abc123" + Config::devicePlaceholderEmailSuffix(), u" X@DEVICE.BRINDOVE.INVALID "_s };
    for (const QString &email : ignored) {
        Config::setKnownAccountEmail(email, defaults);
        EXPECT_EQ(defaults.string(Config::Keys::knownAccountEmail), u"ana@example.com"_s) << email.toStdString();
    }
    // Only the missing value clears the key. A blank, as the loop shows, leaves the earlier
    // address in place.
    Config::setKnownAccountEmail(std::nullopt, defaults);
    EXPECT_FALSE(defaults.contains(Config::Keys::knownAccountEmail));
    EXPECT_FALSE(Config::hasKnownAccount(defaults));

    // The blank is written past the setter, which would have ignored it. The getter only asks for
    // a non-empty string, so one space counts as an account, while the Boolean below is not a
    // string and does not.
    defaults.setString(Config::Keys::knownAccountEmail, u" "_s);
    EXPECT_TRUE(Config::hasKnownAccount(defaults)) << "a stored blank is not trimmed";
    defaults.setBool(Config::Keys::knownAccountEmail, true);
    EXPECT_FALSE(Config::hasKnownAccount(defaults));
}

// Unlike the known account address, this one is stored exactly as given, with its spaces and
// capitals. Both an empty text and a missing value remove the key.
TEST_F(Settings, lastSignedInEmailIsRemovedWhenEmpty)
{
    Config::setLastSignedInEmail(u" Ana@Example.com "_s, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::lastSignedInEmail), u" Ana@Example.com "_s) << "stored unchanged";
    Config::setLastSignedInEmail(u""_s, defaults);
    EXPECT_FALSE(defaults.contains(Config::Keys::lastSignedInEmail));
    // The key is filled again first; otherwise the check for the missing value would pass merely
    // because the empty text had already removed it.
    Config::setLastSignedInEmail(u"a@b.c"_s, defaults);
    Config::setLastSignedInEmail(std::nullopt, defaults);
    EXPECT_FALSE(defaults.contains(Config::Keys::lastSignedInEmail));
}

// A QSet has no fixed order, so the names are sorted before they are stored and equal sets give
// equal arrays. Here sheets, calendar, drive is stored as calendar, drive, sheets.
TEST_F(Settings, googleServicesAreSetsStoredAsSortedArrays)
{
    const QSet<GoogleService> services { GoogleService::sheets, GoogleService::calendar, GoogleService::drive };
    Config::setGoogleEnabledServices(services, defaults);
    EXPECT_EQ(defaults.stringList(Config::Keys::googleEnabledServices),
        (QStringList { u"calendar"_s, u"drive"_s, u"sheets"_s }));
    EXPECT_EQ(Config::googleEnabledServices(defaults), services);
    Config::setGoogleGrantedServices({ GoogleService::forms, GoogleService::docs }, defaults);
    EXPECT_EQ(defaults.stringList(Config::Keys::googleGrantedServices), (QStringList { u"docs"_s, u"forms"_s }));

    // Names are matched exactly: "Docs" with a capital is as unknown as "gmail". An unknown text
    // is skipped on its own and does not spoil the rest of the list.
    defaults.setStringList(Config::Keys::googleGrantedServices, { u"docs"_s, u"gmail"_s, u"Docs"_s });
    EXPECT_EQ(Config::googleGrantedServices(defaults), QSet<GoogleService> { GoogleService::docs })
        << "texts naming no service are ignored";
    // An empty stored list must stay distinct from an absent key, which reads as the five default
    // services. If the two were treated alike, switching off the last service would switch all
    // five back on.
    Config::setGoogleEnabledServices({}, defaults);
    EXPECT_TRUE(Config::googleEnabledServices(defaults).isEmpty()) << "an empty stored set stays empty";
}

// Only the surrounding whitespace is removed. The trailing slash stays, and no scheme is added to
// "localhost:9000". The getter trims too, which matters for values that did not come through the
// setter.
TEST_F(Settings, localServerBaseIsTrimmedAndBlankReadsAsTheDefault)
{
    Config::setLMStudioBaseURL(u"  http://10.0.0.2:1234/ \n"_s, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::lmStudioBaseURL), u"http://10.0.0.2:1234/"_s);
    defaults.setString(Config::Keys::lmStudioBaseURL, u"  localhost:9000 "_s);
    EXPECT_EQ(Config::lmStudioBaseURL(defaults), u"localhost:9000"_s);
    Config::setLMStudioBaseURL(u" \t"_s, defaults);
    EXPECT_EQ(Config::lmStudioBaseURL(defaults), u"http://127.0.0.1:1234"_s);
}

// The sources are tried in order: the stored text, then the trimmed build value, then "multi". A
// stored empty text counts as no choice, and so does a build value made of spaces.
TEST_F(Settings, transcriptionLanguageFallsBackToTheBuildAndThenMulti)
{
    defaults.setString(Config::Keys::transcriptionLanguage, u"ru"_s);
    EXPECT_EQ(Config::transcriptionLanguage(defaults, environment), u"ru"_s);
    defaults.setString(Config::Keys::transcriptionLanguage, QString());
    environment.build.defaultTranscriptionLanguage = u" de\n"_s;
    EXPECT_EQ(Config::transcriptionLanguage(defaults, environment), u"de"_s);
    environment.build.defaultTranscriptionLanguage = u"  "_s;
    EXPECT_EQ(Config::transcriptionLanguage(defaults, environment), u"multi"_s);
}

// The whole trimmed text must be a number. Text that is not, and numbers that are zero, negative
// or not finite, give 6; the rest is limited to 2 to 15. So "1" gives 2 and "20" gives 15, but
// "-3" gives 6 and not 2, and "inf" gives 6 and not 15.
TEST_F(Settings, buildTimeValuesAreTrimmedAndFallBack)
{
    const std::pair<QString, double> chunks[] = {
        { u"6"_s, 6 },
        { u" 7.5\n"_s, 7.5 },
        { u"1"_s, 2 },
        { u"2"_s, 2 },
        { u"20"_s, 15 },
        { u"0"_s, 6 },
        { u"-3"_s, 6 },
        { u""_s, 6 },
        { u"six"_s, 6 },
        { u"6s"_s, 6 },
        { u"inf"_s, 6 },
        { u"nan"_s, 6 },
        { u"1e1"_s, 10 },
    };
    for (const auto &[text, seconds] : chunks) {
        environment.build.liveChunkSeconds = text;
        EXPECT_EQ(Config::transcriptionChunkSeconds(environment), seconds) << text.toStdString();
    }

    environment.build.microsoftTenant = u" \n"_s;
    EXPECT_EQ(Config::microsoftTenant(environment), u"common"_s);
    environment.build.microsoftTenant = u" contoso.onmicrosoft.com "_s;
    EXPECT_EQ(Config::microsoftTenant(environment), u"contoso.onmicrosoft.com"_s);

    // A blank sign-in client ID falls back to the workspace client ID. The secret is resolved
    // separately: its own field is filled, so that one is used, trimmed.
    environment.build.googleClientID = u" workspace.apps.googleusercontent.com "_s;
    environment.build.googleClientSecret = u"workspace-secret"_s;
    environment.build.googleSignInClientID = u"  "_s;
    environment.build.googleSignInClientSecret = u" sign-in-secret "_s;
    EXPECT_EQ(Config::googleSignInClientID(environment), u"workspace.apps.googleusercontent.com"_s);
    EXPECT_EQ(Config::googleSignInClientSecret(environment), u"sign-in-secret"_s);
}

// Stored values of the wrong kind: each getter gives its default and leaves the value stored.
TEST_F(Settings, badStoredValuesReadAsTheDefaultAndStayStored)
{
    struct Case
    {
        QLatin1String key;
        QVariant stored;
        std::function<bool(UserDefaults &)> readsDefault;
    };
    // A list with one element of the wrong kind is rejected whole: "docs" beside an integer reads
    // as no granted services, not as docs alone. This differs from an unknown name in a list of
    // texts, which is only skipped. A lone text "calendar" is no list either, so the five default
    // services apply.
    const Case cases[] = {
        { Config::Keys::reminderMinutes, QVariant(u"10"_s),
            [](UserDefaults &d) { return Config::meetingReminderMinutes(d) == 5; } },
        { Config::Keys::readingScale, QVariant(u"1.2"_s),
            [](UserDefaults &d) { return Config::readingTextScale(d) == 1.0; } },
        { Config::Keys::appearanceMode, QVariant(QStringList { u"light"_s }),
            [](UserDefaults &d) { return Config::appAppearance(d) == AppAppearance::dark; } },
        { Config::Keys::googleEnabledServices, QVariant(u"calendar"_s),
            [](UserDefaults &d) { return Config::googleEnabledServices(d).size() == 5; } },
        { Config::Keys::googleGrantedServices, QVariant(QVariantList { u"docs"_s, qint64(1) }),
            [](UserDefaults &d) { return Config::googleGrantedServices(d).isEmpty(); } },
        { Config::Keys::mutedApps, QVariant(QVariantList { u"slack"_s, true }),
            [](UserDefaults &d) { return Config::mutedConnectedApps(d).isEmpty(); } },
        { Config::Keys::customPrompts, QVariant(u"[]"_s),
            [](UserDefaults &d) { return Config::customPrompts(d).isEmpty(); } },
        { Config::Keys::contextSets, QVariant(qint64(3)),
            [](UserDefaults &d) { return Config::contextSets(d).isEmpty(); } },
        { Config::Keys::transcriptionLanguage, QVariant(qint64(7)),
            [](UserDefaults &d) {
                return Config::transcriptionLanguage(d, test::defaultBuildEnvironment()) == u"multi"_s;
            } },
        { Config::Keys::lmStudioBaseURL, QVariant(true),
            [](UserDefaults &d) { return Config::lmStudioBaseURL(d) == u"http://127.0.0.1:1234"_s; } },
        { Config::Keys::selectedProvider, QVariant(qint64(1)),
            [](UserDefaults &d) { return Config::selectedModelID(d) == u"auto"_s; } },
        { Config::Keys::transcriptionEngine, QVariant(QByteArray("deepgram")),
            [](UserDefaults &d) {
                // The stored bytes spell a valid engine name, but the name counts only when it is
                // stored as text, so the engine is still local.
                return Config::transcriptionEngineValue(d, test::defaultBuildEnvironment())
                    == TranscriptionEngine::local;
            } },
        { Config::Keys::localModelProvenance, QVariant(u"manual"_s),
            [](UserDefaults &d) {
                return Config::localModelSelectionProvenance(d) == LocalWhisperModelProvenance::legacyUnknown;
            } },
        { Config::Keys::knownAccountEmail, QVariant(qint64(1)),
            [](UserDefaults &d) { return !Config::hasKnownAccount(d); } },
    };
    for (const Case &c : cases) {
        UserDefaults store = UserDefaults::inMemory();
        ASSERT_TRUE(store.setObject(c.key, c.stored));
        EXPECT_TRUE(c.readsDefault(store)) << c.key.data();
        // The value is compared as an object, kind included, and after the getter has run. This
        // catches a getter that repairs or converts a bad value while reading it.
        EXPECT_EQ(store.object(c.key), c.stored) << c.key.data() << ": the stored value stays";
    }
}

// These texts are what stays in users' stores. An enumerator can be renamed freely, but changing
// "15m" or "deepgram" would leave saved settings unrecognised.
TEST_F(Settings, settersOfTheCadenceAndTheEngineStoreRawValues)
{
    Config::setLiveSummaryCadence(LiveSummaryCadence::everyFifteenMinutes, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::liveSummaryCadence), u"15m"_s);
    Config::setTranscriptionEngineValue(TranscriptionEngine::deepgram, defaults);
    EXPECT_EQ(defaults.string(Config::Keys::transcriptionEngine), u"deepgram"_s);
}

// The suite name travels in the TaskContext, not in a global, so it applies only to calls that
// receive the bound context or one derived from it. This test needs named and standard stores,
// which is why it does not use the in-memory fixture.
TEST(OnboardingSuite, isTheTaskBoundSuiteWhenItOpensElseTheStandardStore)
{
    // Declared first so that it exists before any store is opened and, as locals are destroyed in
    // reverse order, outlives everything else in the test.
    const test::TempHome home;
    EXPECT_EQ(Config::onboardingDefaults().filePath(), UserDefaults::standard().filePath());

    // A fresh UUID keeps the suite apart from those of other runs, so values left behind elsewhere
    // cannot satisfy the checks.
    const QString name = u"onboarding."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TaskContext bound = Config::onboardingSuiteName().bind(TaskContext(), name);
    EXPECT_EQ(Config::onboardingDefaults(bound).suiteName(), name);
    EXPECT_EQ(Config::onboardingDefaults(bound.child()).suiteName(), name) << "children of the task see it too";

    const QDateTime seen = QDateTime::fromMSecsSinceEpoch(1767600000123, Qt::UTC);
    FirstRunState::setTourSeenAt(seen, bound);
    EXPECT_EQ(FirstRunState::tourSeenAt(bound), seen);
    // The time is stored as floating seconds shifted by a fixed offset: 1767600000123 ms is
    // 1767600000.123 s, and less 978307200 that is 789292800.123. The milliseconds survive in the
    // fraction, which the equality check above depends on.
    EXPECT_EQ(UserDefaults(name).floating(Config::Keys::tourSeenAt), 1767600000.123 - 978307200.0);
    EXPECT_EQ(FirstRunState::tourSeenAt(), std::nullopt) << "the standard store holds nothing";

    // This name cannot be opened as a suite, so onboardingDefaults falls back to the standard
    // store instead of failing. Callers always get a usable store, though not necessarily the one
    // they named.
    const TaskContext unopenable = Config::onboardingSuiteName().bind(TaskContext(), u"defaults"_s);
    EXPECT_EQ(Config::onboardingDefaults(unopenable).filePath(), UserDefaults::standard().filePath());
    // Storing a missing time removes the key instead of writing a placeholder. The check opens the
    // suite anew by name, so it sees the stored state.
    FirstRunState::setTourSeenAt(std::nullopt, bound);
    EXPECT_FALSE(UserDefaults(name).contains(Config::Keys::tourSeenAt));
}

} // namespace

} // namespace VELMORA_UNITY_ID
