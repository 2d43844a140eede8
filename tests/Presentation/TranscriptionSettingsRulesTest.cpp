/*
 * Checks the functions that turn transcription settings into the words and choices of the settings
 * page, without a facade or a store. Most cases are tables of inputs and exact texts, where
 * std::nullopt means that no line is shown at all. The functions that read settings get an
 * in-memory UserDefaults, so the tests can also prove that reading adds no key. The limits and
 * wordings are fixed here: 200 terms, 80 characters a term, the CPU threads and memory each model
 * needs, and the warnings for a speech pack that is not there.
 */
#include "Presentation/TranscriptionSettingsRules.h"
#include "Config/ConfigEnvironment.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Rules = TranscriptionSettingsRules;

// Builds Term0 up to Term(count - 1), one on each line. The numbers keep the terms different, so
// none is dropped as a repeat and the count stays exact; 203 gives three terms more than the
// limit.
QString distinctTerms(int count)
{
    QStringList terms;
    for (int i = 0; i < count; ++i)
        terms.append(u"Term"_s + QString::number(i));
    return terms.join(u'\n');
}

// Terms are split at commas, semicolons and line breaks, and repeats that differ in case count
// once. Terms that are too long are left out before counting: 81 times "a", 90 times "b" and "OK"
// give 1 active term and a notice about 2.
TEST(TranscriptionSettingsRules, vocabularyCountAndNoticeFollowWhatTheTermListKeeps)
{
    // One visible character made of four emoji and three joiners: 4 * 2 + 3 = 11 UTF-16 units.
    // Eighty of them are 880 units but 80 characters, so a limit measured with QString::size()
    // would wrongly refuse them.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const struct
    {
        const char *name;
        QString vocabulary;
        // An empty text has no count, while a text of spaces or separators says "0 terms active":
        // something was typed, but nothing in it is a term.
        std::optional<QString> count;
        std::optional<QString> notice;
    } cases[] = {
        { "empty", u""_s, std::nullopt, std::nullopt },
        { "spaces only", u"   "_s, u"0 terms active"_s, std::nullopt },
        { "separators only", u"\n,;\n"_s, u"0 terms active"_s, std::nullopt },
        { "one", u"Kubernetes"_s, u"1 term active"_s, std::nullopt },
        { "repeats in other case", u"Kafka, KAFKA; kafka"_s, u"1 term active"_s, std::nullopt },
        { "repeats beyond ASCII", u"Étude\nÉTUDE\nétude, ΣΊΣΥΦΟΣ"_s, u"2 terms active"_s, std::nullopt },
        { "twelve", distinctTerms(12), u"12 terms active"_s, std::nullopt },
        // 80 emoji clusters fit although they are 880 UTF-16 units; 81 do not.
        { "80 clusters", family.repeated(80), u"1 term active"_s, std::nullopt },
        { "81 clusters", family.repeated(81), u"0 terms active"_s, u"1 term longer than 80 characters is left out."_s },
        { "two too long", QString(81, u'a') + u"\n"_s + QString(90, u'b') + u"\nOK"_s, u"1 term active"_s,
            u"2 terms longer than 80 characters are left out."_s },
        { "200", distinctTerms(200), u"200 terms active"_s, std::nullopt },
        { "203", distinctTerms(203), u"200 terms active"_s,
            u"Only the first 200 terms are used; 3 more are left out."_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rules::termCountText(c.vocabulary), c.count);
        EXPECT_EQ(Rules::vocabularyNotice(c.vocabulary), c.notice);
        // The editor's one-walk summary agrees with the term list, with or without the keys of
        // an earlier walk.
        const Rules::VocabularySummary summary = Rules::vocabularySummary(c.vocabulary);
        EXPECT_EQ(summary.count, c.count);
        EXPECT_EQ(summary.notice, c.notice);
        QHash<QString, QString> keys;
        // Called just to fill keys; its summary is dropped. The extra line leaves keys for terms
        // that c.vocabulary may not contain, and these must not leak into the next summary: for
        // the empty case the count must still be std::nullopt.
        Rules::vocabularySummary(c.vocabulary + u"\nÉtude, ÉTUDE"_s, &keys);
        const Rules::VocabularySummary again = Rules::vocabularySummary(c.vocabulary, &keys);
        EXPECT_EQ(again.count, c.count);
        EXPECT_EQ(again.notice, c.notice);
    }
}

TEST(TranscriptionSettingsRules, suggestionStatusLineAndCaptions)
{
    using Status = Rules::SuggestionStatus;
    // Serves both as the missing store message that is passed in and as the expected missing line.
    const std::optional<QString> none;
    EXPECT_EQ(Rules::suggestionStatusText(Status::idle, {}, none), none);
    EXPECT_EQ(Rules::suggestionStatusText(Status::loading, {}, none), none);
    EXPECT_EQ(Rules::suggestionStatusText(Status::ready, {}, none), none);
    // An empty result is worth a line of its own, while idle, loading and ready show none. For a
    // failure the line is the text that came with it.
    EXPECT_EQ(
        Rules::suggestionStatusText(Status::empty, {}, none), u"No new connected-app terms are waiting for review."_s);
    EXPECT_EQ(Rules::suggestionStatusText(Status::failed, u"Timed out"_s, none), u"Timed out"_s);
    // The store's message wins in every state; the colour still follows the state.
    const QString message = u"No new terms were found beyond your current dictionary."_s;
    EXPECT_EQ(Rules::suggestionStatusText(Status::empty, {}, message), message);
    EXPECT_EQ(Rules::suggestionStatusText(Status::ready, {}, message), message);
    // Unavailable and failed count as failures; an empty result is an ordinary outcome and does
    // not.
    EXPECT_TRUE(Rules::suggestionStatusIsFailure(Status::unavailable));
    EXPECT_TRUE(Rules::suggestionStatusIsFailure(Status::failed));
    EXPECT_FALSE(Rules::suggestionStatusIsFailure(Status::empty));

    EXPECT_EQ(Rules::suggestionDetail(u"Acronym"_s, { u"Notion"_s, u"Linear"_s }), u"Acronym · Notion, Linear"_s);
    EXPECT_EQ(Rules::suggestionDetail(u"Acronym"_s, {}), u"Acronym"_s);
    // One source is singular, and 0 is plural like 2. The word "cached" is added just when the
    // last argument is true, and 1840 is written without a thousands separator.
    EXPECT_EQ(Rules::metricsCaption(2, 1840, true), u"2 sources · 1840 input tokens · cached"_s);
    EXPECT_EQ(Rules::metricsCaption(1, 12, false), u"1 source · 12 input tokens"_s);
    EXPECT_EQ(Rules::metricsCaption(0, 0, false), u"0 sources · 0 input tokens"_s);
    EXPECT_EQ(Rules::costCaption(u"Fast"_s),
        u"Reads up to 3 bounded app excerpts, then ranks locally extracted candidates with Fast. No call "
        u"transcript is sent."_s);
}

TEST(TranscriptionSettingsRules, languageAndModelTexts)
{
    EXPECT_EQ(Rules::languageLabel(u"ja"_s), u"Japanese"_s);
    EXPECT_EQ(Rules::languageLabel(u"multi"_s), u"Auto"_s);
    // A code without a name falls back to the code itself, so the label is not left blank.
    EXPECT_EQ(Rules::languageLabel(u"zh"_s), u"zh"_s);
    EXPECT_EQ(Rules::modelCaption(u"nope"_s), std::nullopt);
    // The arrow needs a caption to be there: "base" has one, while the unknown id above gives
    // std::nullopt.
    EXPECT_TRUE(Rules::modelCaption(u"base"_s)->startsWith(u"Quickest to start"_s));
    EXPECT_EQ(Rules::recommendedModelLine(u"small"_s), u"Better suits this computer"_s);
    // A known model is offered by its short name on the page; an id that has none there is shown
    // as it is.
    EXPECT_EQ(Rules::useRecommendedModelTitle(u"large-v3-v20240930"_s), u"Use Best"_s);
    EXPECT_EQ(Rules::useRecommendedModelTitle(u"tiny"_s), u"Use tiny"_s);
}

// Each choice against machines that meet or miss what it needs: a machine's own figures, as it
// reports them (a 16 GB machine a little under 16 GiB), and one that reports none.
TEST(TranscriptionSettingsRules, eachModelChoiceSaysWhereThisMachineFallsShortAndWhatItCostsThere)
{
    // Varies the CPUs and the memory and keeps the vector units fixed, so a different note can
    // come from those two figures alone.
    const auto machine = [](int cpus, double memoryGB) {
        Config::HardwareProfile profile;
        profile.logicalCPUCount = cpus;
        profile.memoryGB = memoryGB;
        profile.vectorUnits = Hardware::VectorUnits::avx2;
        return profile;
    };
    // Shared by both larger models in the 3 CPU row: 3 / 2 rounds down to 1 thread, which is too
    // slow for either.
    const QString behindOnOne = u"Here it decodes on 1 thread, slower than real time: captions fall further behind as "
                                u"a call goes on."_s;
    const QString bestMemory = u"Its model takes about 1.5 GB of that memory while it transcribes."_s;
    const struct
    {
        const char *name;
        Config::HardwareProfile machine;
        // The expected notes for the base, small and large model, in this order. At 12 CPUs the
        // small model misses its 14 and the note counts 12 / 2 = 6 threads. Memory is compared and
        // shown generously: 15.6 passes as 16 GB and 7.6 is written as 8 GB. Each shortfall adds
        // its own sentence, so 16 CPUs with 3.8 GB mention the memory alone. Figures of 0 mean
        // that the machine reported nothing, and then no note is given.
        std::optional<QString> basic, better, best;
    } cases[] = {
        { "3 CPUs, 8 GB", machine(3, 7.6), std::nullopt, u"Needs 14 CPU threads; this computer has 3. "_s + behindOnOne,
            u"Needs 16 CPU threads and 16 GB of memory; this computer has 3 and 8 GB. "_s + behindOnOne + u' '
                + bestMemory },
        { "8 CPUs, 16 GB", machine(8, 15.6), std::nullopt,
            u"Needs 14 CPU threads; this computer has 8. Here it decodes on 4 threads and only just keeps up: captions "
            u"lag while this computer is busy."_s,
            u"Needs 16 CPU threads; this computer has 8. Here it decodes on 4 threads, slower than real time: "
            u"captions fall further behind as a call goes on."_s },
        { "12 CPUs, 32 GB", machine(12, 31.3), std::nullopt,
            u"Needs 14 CPU threads; this computer has 12. Here it decodes on 6 threads and only just keeps up: "
            u"captions lag while this computer is busy."_s,
            u"Needs 16 CPU threads; this computer has 12. Here it decodes on 6 threads, slower than real time: "
            u"captions fall further behind as a call goes on."_s },
        { "16 CPUs, 32 GB", machine(16, 31.3), std::nullopt, std::nullopt, std::nullopt },
        { "16 CPUs, 4 GB", machine(16, 3.8), std::nullopt, std::nullopt,
            u"Needs 16 GB of memory; this computer has 4 GB. "_s + bestMemory },
        { "figures unknown", machine(0, 0), std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rules::modelFitNote(LocalWhisperModel::baseID(), c.machine), c.basic);
        EXPECT_EQ(Rules::modelFitNote(LocalWhisperModel::smallID(), c.machine), c.better);
        EXPECT_EQ(Rules::modelFitNote(LocalWhisperModel::largeID(), c.machine), c.best);
        // The earlier id of the large model reads as Best.
        EXPECT_EQ(Rules::modelFitNote(u"large-v3"_s, c.machine), c.best);
    }
    // The threads are the runtime's: half the CPUs, one to eight.
    EXPECT_EQ(LocalWhisperModel::decodingThreads(3), 1);
    EXPECT_EQ(LocalWhisperModel::decodingThreads(15), 7);
    EXPECT_EQ(LocalWhisperModel::decodingThreads(64), 8);
}

// An offer needs three things at once: the provenance is unknown, the shown model is "base", and
// the recommended one is something else. The last three rows break one condition each, and the
// result is then std::nullopt.
TEST(TranscriptionSettingsRules, recommendedModelIsOfferedOnlyForAnUnattributedBase)
{
    const QString large = u"large-v3-v20240930"_s;
    const struct
    {
        bool unknown;
        QString shown;
        QString recommended;
        std::optional<QString> offer;
    } cases[] = {
        { true, u"base"_s, large, large },
        { true, u"base"_s, u"small"_s, u"small"_s },
        { true, u"base"_s, u"base"_s, std::nullopt },
        { false, u"base"_s, large, std::nullopt },
        { true, u"small"_s, large, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Rules::recommendedLegacyModel(c.unknown, c.shown, c.recommended), c.offer) << c.shown.toStdString();
}

TEST(TranscriptionSettingsRules, shownModelAndLanguageAreReadWithoutWriting)
{
    // Starts empty and is separate from the shared settings, so the key counts below see nothing
    // but what this test writes.
    UserDefaults defaults = UserDefaults::inMemory();
    // With nothing stored and no second argument, the third argument is shown.
    EXPECT_EQ(Rules::shownLocalModel(defaults, {}, u"small"_s), u"small"_s);
    EXPECT_EQ(Rules::storedLanguage(defaults), u"multi"_s);
    EXPECT_TRUE(defaults.keys().isEmpty());
    defaults.setString(u"transcription.localModel"_s, u"large-v3"_s);
    // The earlier id is read as the current id of the same model; it is translated on reading.
    EXPECT_EQ(Rules::shownLocalModel(defaults, {}, u"small"_s), u"large-v3-v20240930"_s);
    defaults.setString(u"transcription.localModel"_s, u"gigantic"_s);
    // A stored id that is not known is passed over. The second argument then decides when it is
    // "medium", but "base" there gives way to the third, as the next line shows.
    EXPECT_EQ(Rules::shownLocalModel(defaults, u"medium"_s, u"small"_s), u"medium"_s);
    EXPECT_EQ(Rules::shownLocalModel(defaults, u"base"_s, u"small"_s), u"small"_s);
    defaults.setString(u"transcription.language"_s, u"zh"_s);
    EXPECT_EQ(Rules::storedLanguage(defaults), u"zh"_s);
    // The two keys are the model and the language written above; none of the reads added a third.
    EXPECT_EQ(defaults.keys().size(), 2);
}

TEST(TranscriptionSettingsRules, speechPackWarningAndProgress)
{
    using Pack = Rules::PackState;
    // While the pack is loading or ready there is nothing to urge the user to do, so both switches
    // can be on without a warning.
    for (const Pack idle : { Pack::downloading, Pack::ready })
        EXPECT_EQ(Rules::inertWarning(true, true, idle, true), std::nullopt);
    // A missing and a failed pack are treated alike, since in both the switches have no effect.
    // The text names the switches that are on and changes between "them" and "it" to match; with
    // both off there is no warning.
    for (const Pack inert : { Pack::missing, Pack::failed }) {
        EXPECT_EQ(Rules::inertWarning(false, false, inert, true), std::nullopt);
        EXPECT_EQ(Rules::inertWarning(true, true, inert, true),
            u"Russian speech and speaker identification are switched on but not running yet — download the local "
            u"models below to use them."_s);
        EXPECT_EQ(Rules::inertWarning(true, false, inert, true),
            u"Russian speech is switched on but not running yet — download the local models below to use it."_s);
        EXPECT_TRUE(Rules::inertWarning(false, true, inert, true)->startsWith(u"Speaker identification is"_s));
        // A build without the pack has nothing to download: neither switch warns.
        for (const auto &[russian, speakers] :
            { std::pair(true, true), std::pair(true, false), std::pair(false, true) })
            EXPECT_EQ(Rules::inertWarning(russian, speakers, inert, false), std::nullopt) << russian << speakers;
    }
    EXPECT_EQ(Rules::downloadTitle(0), u"Downloading local models…"_s);
    // At 1.0 everything has arrived but the title still speaks of work, so a full bar is not taken
    // for a finished pack.
    EXPECT_EQ(Rules::downloadTitle(1.0), u"Verifying local models…"_s);
    // A fixed locale, so digits and percent sign do not depend on the machine that runs the test.
    const QLocale c = QLocale::c();
    EXPECT_EQ(Rules::downloadPercent(0.423, c), u"42%"_s);
    EXPECT_EQ(Rules::downloadPercent(1.0, c), u"100%"_s);
    // NaN is what 0.0 / 0.0 gives, and comparisons with it are false, so a clamp built on them
    // lets it through. It has to be shown as 0%.
    EXPECT_EQ(Rules::downloadPercent(std::nan(""), c), u"0%"_s);
}

TEST(TranscriptionSettingsRules, engineCardStatusWords)
{
    using Engine = EngineOption::Engine;
    EXPECT_EQ(Rules::engineStatusText(Engine::deepgram, false, true), u"Sign in to use"_s);
    EXPECT_EQ(Rules::engineStatusText(Engine::server, false, true), u"Not in this build"_s);
    // Both flags are true here and the engine still cannot be used: it also needs a key of the
    // user's own, which the longer help text names.
    EXPECT_EQ(Rules::engineStatusText(Engine::whisper, true, true), u"Needs your key"_s);
    EXPECT_EQ(Rules::engineStatusHelp(Engine::whisper, true, true), u"Needs your own OpenAI key."_s);
    EXPECT_TRUE(Rules::engineStatusHelp(Engine::deepgram, false, true).contains(u"Sign in"_s));
    // Without a backend, signing in can't bring cloud captions.
    EXPECT_EQ(Rules::engineStatusText(Engine::deepgram, false, false), u"Needs a backend"_s);
    // The help must follow the status text: with no backend it may not send the user to sign in.
    EXPECT_FALSE(Rules::engineStatusHelp(Engine::deepgram, false, false).contains(u"Sign in"_s));
    EXPECT_EQ(Rules::engineAccessibleName(Engine::local), u"On this computer — private transcription engine"_s);
}

} // namespace VELMORA_UNITY_ID
