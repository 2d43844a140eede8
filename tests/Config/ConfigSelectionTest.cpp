/*
 * Checks how Config turns stored settings, build values, the account session and hardware facts
 * into the choices in force: transcription route, on-device model, language model, endpoint
 * addresses and analytics id. Many tests walk a table whose rows seed a store or an environment,
 * call one Config function and compare the result. Tests change an Environment by replacing its
 * build values or its hardware callback, or by signing in, before the call that should see the
 * change. Some calls also write, notably localWhisperModel, so those tests check the stored keys
 * as well as the returned value.
 */
#include "Config/Config.h"

#include "ConfigTestEnvironment.h"
#include "Models/AI/OrchestrationLevel.h"

#include <QUrl>

#include <limits>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Tier = Hardware::AppleChipTier;

// Gives each test an empty store and a default build environment, which starts signed out and with
// a backend. Tests that loop over rows often make their own store, so that one row's writes can't
// reach the next.
class Selection : public testing::Test
{
protected:
    UserDefaults defaults = UserDefaults::inMemory();
    Config::Environment environment = test::defaultBuildEnvironment();

    void setHardware(Config::HardwareProfile profile)
    {
        // The profile is captured by value because the callback outlives this call's parameter.
        environment.hardware = [profile] { return profile; };
    }
};

// --- Transcription route ---------------------------------------------------------------------

TEST(TranscriptionEngineSelection, theSettingsOfferOnlyLocalAndDeepgram)
{
    EXPECT_EQ(TranscriptionEngine::selectableCases(),
        (QList<TranscriptionEngine> { TranscriptionEngine::local, TranscriptionEngine::deepgram }));
    // Withheld engines are left out of the settings, yet they remain valid values: a stored
    // "server" can still be the route in force, as the next test shows.
    EXPECT_EQ(TranscriptionEngine::withheld(),
        (QList<TranscriptionEngine> { TranscriptionEngine::server, TranscriptionEngine::whisper }));
    EXPECT_EQ(TranscriptionEngine(TranscriptionEngine::deepgram).id(), u"deepgram"_s);
}

// A stored route holds only while it can run; otherwise the choice falls through to the build's
// default and then to the hardware default. Losing the session or the backend is enough to move a
// stored "deepgram" to local.
TEST_F(Selection, theRouteInForceIsTheStoredOneWhileItCanRun)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        bool signedIn;
        QString backendURL;
        QString buildEngine;
        Config::HardwareProfile hardware;
        TranscriptionEngine expected;
    };
    const Config::HardwareProfile big { true, 16, Tier::plain, std::nullopt };
    // Below the memory limit at which hardwareDefaultEngine picks server if it is accepted. A
    // local result on this profile therefore can't be put down to ample memory.
    const Config::HardwareProfile small { false, 8, std::nullopt, std::nullopt };
    const QString backend = u"https://api.brindove.app"_s;
    // Stored text must match exactly, so "Deepgram" is unknown, while the build's value is trimmed
    // and case-folded, so " DEEPGRAM\n" counts. Server also differs by source: a stored one is
    // honoured, but as a build default it is passed over.
    const Case cases[] = {
        { "signed out, nothing stored", {}, false, backend, u"server"_s, small, TranscriptionEngine::local },
        { "deepgram while signed in", u"deepgram"_s, true, backend, u"server"_s, big, TranscriptionEngine::deepgram },
        { "deepgram after sign-out", u"deepgram"_s, false, backend, u"server"_s, small, TranscriptionEngine::local },
        { "deepgram without a backend", u"deepgram"_s, true, u"off"_s, u"server"_s, small, TranscriptionEngine::local },
        { "a stored withheld server is honoured", u"server"_s, true, backend, u"server"_s, big,
            TranscriptionEngine::server },
        { "whisper never runs", u"whisper"_s, true, backend, u"server"_s, big, TranscriptionEngine::local },
        { "unknown text", u"Deepgram"_s, true, backend, u"server"_s, big, TranscriptionEngine::local },
        { "build default deepgram, signed in", {}, true, backend, u" DEEPGRAM\n"_s, small,
            TranscriptionEngine::deepgram },
        { "build default withheld, small machine", {}, true, backend, u"server"_s, small, TranscriptionEngine::local },
        { "unparsable build default", {}, true, backend, u"cloud"_s, small, TranscriptionEngine::local },
        { "build deepgram signed out, small machine", {}, false, backend, u"deepgram"_s, small,
            TranscriptionEngine::local },
    };
    for (const Case &c : cases) {
        UserDefaults store = UserDefaults::inMemory();
        if (c.stored)
            store.setString(Config::Keys::transcriptionEngine, *c.stored);
        Config::Environment env = test::defaultBuildEnvironment();
        if (c.signedIn)
            test::signIn(env);
        env.build.backendURL = c.backendURL;
        env.build.defaultTranscriptionEngine = c.buildEngine;
        // The init-capture copies the row's profile, so the callback doesn't depend on the loop
        // variable.
        env.hardware = [hardware = c.hardware] { return hardware; };
        EXPECT_EQ(Config::transcriptionEngineValue(store, env), c.expected) << c.name;
    }
}

// The caller passes a predicate saying which engines may be used. Too little memory asks for
// server, and if the predicate refuses it the answer is local.
TEST(HardwareDefaultEngine, memoryDecidesAndServerOnlyWhenAccepted)
{
    const auto accepts = [](TranscriptionEngine engine) { return engine == TranscriptionEngine::server; };
    const auto refuses = [](TranscriptionEngine) { return false; };
    struct Case
    {
        bool appleSilicon;
        double memoryGB;
        TranscriptionEngine accepted, refused;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is inclusive: 8 GB with the appleSilicon flag, 16 GB without. So 8 with the flag
    // stays local while 7.9 asks for server. Comparisons with NaN are false, and unknown memory
    // must land on the low side.
    const Case cases[] = {
        { true, 8, TranscriptionEngine::local, TranscriptionEngine::local },
        { true, 7.9, TranscriptionEngine::server, TranscriptionEngine::local },
        { false, 16, TranscriptionEngine::local, TranscriptionEngine::local },
        { false, 8, TranscriptionEngine::server, TranscriptionEngine::local },
        { false, 15.99, TranscriptionEngine::server, TranscriptionEngine::local },
        { true, nan, TranscriptionEngine::server, TranscriptionEngine::local },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Config::hardwareDefaultEngine(accepts, c.appleSilicon, c.memoryGB), c.accepted) << c.memoryGB;
        EXPECT_EQ(Config::hardwareDefaultEngine(refuses, c.appleSilicon, c.memoryGB), c.refused) << c.memoryGB;
    }
}

// Local needs neither a backend nor a session. Server and Deepgram need both, and whisper is
// refused even when both are present.
TEST_F(Selection, engineAvailabilityNeedsABackendAndASessionForTheCloudRoutes)
{
    EXPECT_TRUE(Config::engineAvailable(TranscriptionEngine::local, environment));
    EXPECT_FALSE(Config::engineAvailable(TranscriptionEngine::deepgram, environment)) << "signed out";
    test::signIn(environment);
    EXPECT_TRUE(Config::engineAvailable(TranscriptionEngine::server, environment));
    EXPECT_TRUE(Config::engineAvailable(TranscriptionEngine::deepgram, environment));
    EXPECT_FALSE(Config::engineAvailable(TranscriptionEngine::whisper, environment));
    // The session is still there, so only the missing backend can refuse server now. The padded
    // word also shows that the value is trimmed first.
    environment.build.backendURL = u" none "_s;
    EXPECT_FALSE(Config::engineAvailable(TranscriptionEngine::server, environment));
}

// --- On-device model -------------------------------------------------------------------------

TEST(LocalWhisperModelChoice, recommendationFollowsMemoryThenChip)
{
    struct Case
    {
        bool appleSilicon;
        double memoryGB;
        std::optional<Tier> tier;
        std::optional<int> generation;
        QString model;
    };
    const QString large = LocalWhisperModel::largeID();
    // The first row has 64 GB and an Ultra chip but no flag, so it stays at base. At 16 GB, Pro
    // with generation 3 gets large, while generation 2 or an unknown one gets small. NaN memory
    // fails the 16 GB test and ends at small.
    const Case cases[] = {
        { false, 64, Tier::ultra, 4, u"base"_s },
        { true, 8, Tier::max, 3, u"small"_s },
        { true, 15.9, Tier::ultra, std::nullopt, u"small"_s },
        { true, 16, Tier::max, std::nullopt, large },
        { true, 32, Tier::ultra, 1, large },
        { true, 16, Tier::pro, 3, large },
        { true, 16, Tier::pro, 2, u"small"_s },
        { true, 16, Tier::pro, std::nullopt, u"small"_s },
        { true, 16, Tier::plain, 4, u"small"_s },
        { true, 16, std::nullopt, std::nullopt, u"small"_s },
        { true, std::numeric_limits<double>::quiet_NaN(), Tier::max, 3, u"small"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalWhisperModel::recommendedDefault(c.appleSilicon, c.memoryGB, c.tier, c.generation), c.model)
            << c.memoryGB;

    EXPECT_EQ(LocalWhisperModel::options().size(), 3);
    EXPECT_EQ(LocalWhisperModel::options().constLast().title, u"Best"_s);
    // "large-v3" is accepted as another spelling of the large model's id but isn't an option
    // itself, so compare ids only after canonicalID.
    EXPECT_EQ(LocalWhisperModel::canonicalID(u"large-v3"_s), large);
    EXPECT_FALSE(LocalWhisperModel::isOption(u"large-v3"_s));
}

TEST(LocalWhisperModelChoice, theHarnessOverrideDecidesMemoryButTheChipStaysReal)
{
    // Memory is given in bytes: 64 << 30 is 64 GiB. The cast comes first because the result
    // doesn't fit in a 32-bit int.
    const Config::SystemFacts maxMachine { 16, quint64(64) << 30, u"Apple M3 Max"_s };
    const Config::HardwareProfile profile = Config::hardwareProfile(maxMachine, Hardware::overrideFor(u"apple-8gb"_s));
    EXPECT_TRUE(profile.isAppleSilicon);
    // The override replaces the real 64 GB with 8, while tier and generation still come from the
    // brand text. Max alone would lead to the large model, so small proves that the overridden
    // memory was used.
    EXPECT_EQ(profile.memoryGB, 8);
    EXPECT_EQ(profile.chipTier, Tier::max);
    EXPECT_EQ(profile.chipGeneration, 3);
    EXPECT_EQ(LocalWhisperModel::recommendedDefault(
                  profile.isAppleSilicon, profile.memoryGB, profile.chipTier, profile.chipGeneration),
        u"small"_s)
        << "memory decides before the chip tier";

    // Names are matched without regard to case but aren't trimmed, so leading spaces make the name
    // unknown. Unknown and absent names both mean no override.
    EXPECT_EQ(Hardware::overrideFor(u"  apple-8gb"_s), std::nullopt);
    EXPECT_EQ(Hardware::overrideFor(u"INTEL-16GB"_s), (Hardware::Profile { false, 16 }));
    EXPECT_EQ(Hardware::overrideFor(std::nullopt), std::nullopt);
    EXPECT_EQ(Hardware::overrideFor(u"arm-64gb"_s), std::nullopt);
    EXPECT_EQ(Hardware::Profile::harness().size(), 4);
}

// For a brand that isn't Apple's, the CPU count supplies the tier and no generation is set. An
// Apple brand supplies both from its text.
TEST(LocalWhisperModelChoice, linuxMachinesMapToTiersByTheirCPUCount)
{
    struct Case
    {
        int cpus;
        double memoryGB;
        QString brand;
        // Expected isAppleSilicon. On these machines the flag means capable enough, not a chip
        // maker: the 8-CPU AMD row has it and the 4-CPU "apple m1" row doesn't.
        bool capable;
        std::optional<Tier> tier;
        std::optional<int> generation;
    };
    // With other brands, 8 CPUs give plain, 12 pro, 16 max and 64 ultra, and an empty brand works
    // too. "Apple M2 Pro" with 8 CPUs is pro, not plain, because its text goes before the count.
    const Case cases[] = {
        { 4, 8, u"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"_s, false, std::nullopt, std::nullopt },
        { 8, 16, u"AMD Ryzen 7 5800U"_s, true, Tier::plain, std::nullopt },
        { 12, 16, QString(), true, Tier::pro, std::nullopt },
        { 16, 32, u"AMD Ryzen 9 7950X"_s, true, Tier::max, std::nullopt },
        { 64, 256, u"AMD EPYC 7763"_s, true, Tier::ultra, std::nullopt },
        { 8, 16, u"Apple M2 Pro"_s, true, Tier::pro, 2 },
        { 4, 8, u"apple m1"_s, false, Tier::plain, 1 },
    };
    for (const Case &c : cases) {
        // Converts GB to bytes: 8 becomes 8 * 2^30 = 8589934592. The table holds whole numbers, so
        // converting back is exact and memoryGB can be compared with EXPECT_EQ.
        const Config::SystemFacts facts { c.cpus, quint64(c.memoryGB * double(1ULL << 30)), c.brand };
        const Config::HardwareProfile profile = Config::hardwareProfile(facts, std::nullopt);
        EXPECT_EQ(profile.isAppleSilicon, c.capable) << c.cpus;
        EXPECT_EQ(profile.memoryGB, c.memoryGB) << c.cpus;
        EXPECT_EQ(profile.chipTier, c.tier) << c.brand.toStdString();
        EXPECT_EQ(profile.chipGeneration, c.generation) << c.brand.toStdString();
    }
    // Zero puts the machine below the memory limits, so an unreadable size can't earn it a heavier
    // model.
    EXPECT_EQ(Config::hardwareProfile({ 8, std::nullopt, QString() }, std::nullopt).memoryGB, 0)
        << "unreadable memory counts as none";

    // All digits after the M are read, so M12 is 12 and not 1. No digits, a letter, or a number
    // too big for an int gives nullopt rather than zero or a wrapped value.
    const std::pair<QString, std::optional<int>> generations[] = {
        { u"Apple M4 Max"_s, 4 },
        { u"Apple M12"_s, 12 },
        { u"Apple M"_s, std::nullopt },
        { u"Apple Mx"_s, std::nullopt },
        { u"Apple M99999999999"_s, std::nullopt },
    };
    for (const auto &[brand, generation] : generations)
        EXPECT_EQ(Config::appleChipGeneration(brand), generation) << brand.toStdString();
    // Ultra is preferred when several tier words appear. The words count only with an Apple brand,
    // so the Intel text with both Pro and Max has no tier.
    EXPECT_EQ(Hardware::appleChipTier(u"Apple M3 Ultra Max"_s), Tier::ultra);
    EXPECT_EQ(Hardware::appleChipTier(u"Apple M1 Pro"_s), Tier::pro);
    EXPECT_EQ(Hardware::appleChipTier(u"Intel Core i9 Pro Max"_s), std::nullopt);
}

// The default a Linux machine gets from what it reports: never a model the on-device runtime can't
// decode live on its CPUs with room to spare, and the harness's flags still decide the rest.
TEST(LocalWhisperModelChoice, aMachineGetsTheHeaviestModelItDecodesLiveWithRoomToSpare)
{
    using Units = Hardware::VectorUnits;
    struct Case
    {
        const char *name;
        int cpus;
        double memoryGB;
        Units units;
        std::optional<QString> harness;
        QString model;
    };
    // With AVX2 the step from base to small lies between 13 and 14 threads. More cores or AVX-512
    // don't go beyond small, though 64 CPUs have the ultra tier. The harness can lower the result,
    // as intel-16gb does on 32 threads, but apple-16gb can't lift an 8-thread machine above base.
    const Case cases[] = {
        { "laptop, 4 threads", 4, 8, Units::avx2, {}, u"base"_s },
        { "8 threads", 8, 16, Units::avx2, {}, u"base"_s },
        { "13 threads", 13, 32, Units::avx2, {}, u"base"_s },
        { "14 threads", 14, 16, Units::avx2, {}, u"small"_s },
        { "16 threads", 16, 32, Units::avx2, {}, u"small"_s },
        { "16 threads, little memory", 16, 8, Units::avx2, {}, u"small"_s },
        { "server, AVX-512", 64, 256, Units::avx512, {}, u"small"_s },
        { "many cores, no AVX2", 32, 64, Units::none, {}, u"base"_s },
        { "harness intel-16gb", 32, 64, Units::avx2, u"intel-16gb"_s, u"base"_s },
        { "harness apple-8gb", 32, 64, Units::avx2, u"apple-8gb"_s, u"small"_s },
        { "harness apple-16gb, few threads", 8, 64, Units::avx2, u"apple-16gb"_s, u"base"_s },
    };
    for (const Case &c : cases) {
        // The brand is the same in every row, so differences come from CPUs, memory, vector units
        // and the harness name.
        const Config::SystemFacts facts { c.cpus, quint64(c.memoryGB * double(1ULL << 30)), u"AMD EPYC"_s, c.units };
        const Config::HardwareProfile profile = Config::hardwareProfile(facts, Hardware::overrideFor(c.harness));
        EXPECT_EQ(LocalWhisperModel::recommendedDefault(profile), c.model) << c.name;
    }
    // A profile that names no CPUs is read by its flags alone.
    EXPECT_EQ(LocalWhisperModel::recommendedDefault(Config::HardwareProfile { true, 32, Tier::max, std::nullopt }),
        LocalWhisperModel::largeID());

    // AVX2 counts only together with fma and f16c: the third list lacks fma and gives none.
    // AVX-512 builds on that set, so avx512f without avx2 gives none too, not a lower level.
    const std::pair<QByteArrayList, Units> flags[] = {
        { { "fpu", "avx", "fma", "f16c", "avx2" }, Units::avx2 },
        { { "avx2", "fma", "f16c", "avx512f", "avx512bw" }, Units::avx512 },
        { { "avx", "avx2", "f16c" }, Units::none },
        { { "avx512f", "fma", "f16c" }, Units::none },
        { {}, Units::none },
    };
    for (const auto &[listed, units] : flags)
        EXPECT_EQ(Hardware::vectorUnits(listed), units) << listed.join(' ').toStdString();
}

// localWhisperModel reads and migrates in one call: it may rewrite the saved model, its provenance
// and the marker. Choices by the user and adaptive ones are kept; automatic values and a large
// model without provenance may move to the hardware's recommendation.
TEST_F(Selection, localModelKeepsChoicesAndMovesOnlyAutomaticDefaults)
{
    const QString large = LocalWhisperModel::largeID();
    const Config::HardwareProfile recommendsSmall { true, 16, Tier::plain, std::nullopt };
    const Config::HardwareProfile recommendsLarge { true, 32, Tier::max, std::nullopt };
    struct Case
    {
        const char *name;
        std::optional<QString> saved;
        std::optional<QString> provenance;
        bool userChosen;
        // Whether localModelHardwareDefaultV2 is already set. It records that the single move up
        // from an automatic base has been spent.
        bool marker;
        Config::HardwareProfile hardware;
        QString returned;
        // Can differ from the returned model: the user's "large-v3" is returned under the
        // canonical id, but the stored text stays as it was.
        std::optional<QString> storedModel;
        std::optional<QString> storedProvenance;
        bool markerAfter;
    };
    // Automatic base on hardware that recommends small becomes small and sets the marker; with the
    // marker already set, the same base stays. The marker doesn't stop a move down, as the legacy
    // large row shows. Unknown "medium" stays in the store, but its provenance changes from user
    // to automatic. Base with absent or unrecognised provenance is left alone, marker included.
    const Case cases[] = {
        { "user's large-v3 reads as large, stored text kept", u"large-v3"_s, u"user"_s, false, false, recommendsSmall,
            large, u"large-v3"_s, u"user"_s, true },
        { "automatic large moves down", large, u"automatic"_s, false, false, recommendsSmall, u"small"_s, u"small"_s,
            u"automatic"_s, true },
        { "legacy large moves down", u"large-v3"_s, {}, false, true, recommendsSmall, u"small"_s, u"small"_s, {},
            true },
        { "user large is kept", large, u"user"_s, false, false, recommendsSmall, large, large, u"user"_s, true },
        { "adaptive large is kept", large, u"adaptive"_s, false, false, recommendsSmall, large, large, u"adaptive"_s,
            true },
        { "automatic large stays where recommended", large, u"automatic"_s, false, false, recommendsLarge, large, large,
            u"automatic"_s, true },
        { "automatic base moves up once", u"base"_s, u"automatic"_s, false, false, recommendsSmall, u"small"_s,
            u"small"_s, u"automatic"_s, true },
        { "automatic base after the marker stays", u"base"_s, u"automatic"_s, false, true, recommendsSmall, u"base"_s,
            u"base"_s, u"automatic"_s, true },
        { "legacy base stays and is not marked", u"base"_s, {}, false, false, recommendsSmall, u"base"_s, u"base"_s, {},
            false },
        { "user-chosen flag counts as user", u"base"_s, {}, true, false, recommendsLarge, u"base"_s, u"base"_s, {},
            true },
        { "unknown model: the recommendation, not stored", u"medium"_s, u"user"_s, false, false, recommendsSmall,
            u"small"_s, u"medium"_s, u"automatic"_s, true },
        { "nothing saved", {}, {}, false, false, recommendsLarge, large, {}, u"automatic"_s, true },
        { "unknown provenance counts as absent", u"base"_s, u"bogus"_s, false, false, recommendsSmall, u"base"_s,
            u"base"_s, u"bogus"_s, false },
    };
    for (const Case &c : cases) {
        UserDefaults store = UserDefaults::inMemory();
        if (c.saved)
            store.setString(Config::Keys::localModel, *c.saved);
        if (c.provenance)
            store.setString(Config::Keys::localModelProvenance, *c.provenance);
        if (c.userChosen)
            store.setBool(Config::Keys::localModelUserChosen, true);
        if (c.marker)
            store.setBool(Config::Keys::localModelHardwareDefaultV2, true);
        // The fixture's environment is shared by all rows, so the hardware must be set again for
        // each one, while the store is new each time.
        environment.hardware = [hardware = c.hardware] { return hardware; };

        EXPECT_EQ(Config::localWhisperModel(store, environment), c.returned) << c.name;
        EXPECT_EQ(store.string(Config::Keys::localModel), c.storedModel) << c.name;
        EXPECT_EQ(store.string(Config::Keys::localModelProvenance), c.storedProvenance) << c.name;
        // An unset flag reads as false, so the rows expecting false cover a marker that was not
        // written.
        EXPECT_EQ(store.boolValue(Config::Keys::localModelHardwareDefaultV2), c.markerAfter) << c.name;
        // The first call may have changed the keys that the second one reads, so the migration has
        // to settle in one step and not move the model again.
        EXPECT_EQ(Config::localWhisperModel(store, environment), c.returned) << c.name << ": a second read agrees";
    }
}

TEST_F(Selection, aBuildThatNamesItsOwnModelUsesItWithoutWriting)
{
    // A custom name is trimmed and returned as it is, though it isn't one of the known options.
    // The empty key list below proves that neither provenance nor marker was written.
    environment.build.defaultLocalModel = u" small-custom \n"_s;
    EXPECT_EQ(Config::localWhisperModel(defaults, environment), u"small-custom"_s);
    EXPECT_TRUE(defaults.keys().isEmpty());
    environment.build.defaultLocalModel = u"base"_s;
    // This hardware also recommends base, so the returned text alone can't show which path was
    // taken. The provenance written below does: only the hardware default records it.
    setHardware({ false, 64, std::nullopt, std::nullopt });
    EXPECT_EQ(Config::localWhisperModel(defaults, environment), u"base"_s) << "base means the hardware default";
    EXPECT_EQ(defaults.string(Config::Keys::localModelProvenance), u"automatic"_s);
}

TEST(TranscriptionLanguages, areTheFixedListAndItsAutomaticCodes)
{
    const QList<Config::TranscriptionLanguageOption> &options = Config::transcriptionLanguageOptions();
    ASSERT_EQ(options.size(), 11);
    EXPECT_EQ(options.first(), (Config::TranscriptionLanguageOption { u"multi"_s, u"Auto"_s }));
    EXPECT_EQ(options.last(), (Config::TranscriptionLanguageOption { u"ja"_s, u"Japanese"_s }));
    QStringList codes;
    for (const auto &option : options)
        codes.append(option.code);
    // Pins the order as well as the content, since the settings show the list in this order.
    EXPECT_EQ(codes.join(u','), u"multi,en,ru,es,fr,de,pt,it,nl,hi,ja"_s);
    EXPECT_EQ(Config::automaticTranscriptionLanguageCodes().size(), 10);
    EXPECT_FALSE(Config::automaticTranscriptionLanguageCodes().contains(u"multi"_s));
    // Compares addresses, not contents: repeated calls must return the same list object, so a
    // reference to it can be kept.
    EXPECT_EQ(&Config::automaticTranscriptionLanguageCodes(), &Config::automaticTranscriptionLanguageCodes());
}

// --- Language model --------------------------------------------------------------------------

TEST_F(Selection, selectedModelIDRoundTripsEveryForm)
{
    struct Case
    {
        QString id;
        bool written;
        QString provider, version, readBack;
    };
    // Rejected ids are those whose provider, council, level or model isn't known. Provider names
    // are case-sensitive, so "auto:Anthropic" fails where "auto:anthropic" passes.
    const Case cases[] = {
        { u"auto"_s, true, u"auto"_s, u"auto"_s, u"auto"_s },
        { u"auto:anthropic"_s, true, u"anthropic"_s, u"auto"_s, u"auto:anthropic"_s },
        { u"council:us"_s, true, u"council:us"_s, u"auto"_s, u"council:us"_s },
        { u"council:cn"_s, true, u"council:cn"_s, u"auto"_s, u"council:cn"_s },
        { u"orchestrate:ultra"_s, true, u"orchestrate:ultra"_s, u"auto"_s, u"orchestrate:ultra"_s },
        { u"claude-opus-5"_s, true, u"anthropic"_s, u"claude-opus-5"_s, u"claude-opus-5"_s },
        { u"auto:claude"_s, false, {}, {}, {} },
        { u"auto:Anthropic"_s, false, {}, {}, {} },
        { u"council:eu"_s, false, {}, {}, {} },
        { u"orchestrate:huge"_s, false, {}, {}, {} },
        { u"gpt-9"_s, false, {}, {}, {} },
    };
    for (const Case &c : cases) {
        UserDefaults store = UserDefaults::inMemory();
        EXPECT_EQ(Config::setSelectedModelID(c.id, store), c.written) << c.id.toStdString();
        if (!c.written) {
            // A refused id must leave no half-written pair behind, so the store is checked for any
            // key at all.
            EXPECT_TRUE(store.keys().isEmpty()) << c.id.toStdString();
            continue;
        }
        EXPECT_EQ(store.string(Config::Keys::selectedProvider), c.provider) << c.id.toStdString();
        EXPECT_EQ(store.string(Config::Keys::selectedVersion), c.version) << c.id.toStdString();
        EXPECT_EQ(Config::selectedModelID(store), c.readBack) << c.id.toStdString();
    }

    // Written directly, since setSelectedModelID would store both keys. A provider without a
    // version reads as that provider's automatic choice.
    defaults.setString(Config::Keys::selectedProvider, u"openAI"_s);
    EXPECT_EQ(Config::selectedModelID(defaults), u"auto:openAI"_s) << "an absent version";
    defaults.setString(Config::Keys::selectedVersion, u"gpt-5.5"_s);
    EXPECT_EQ(Config::selectedModelID(defaults), u"gpt-5.5"_s);
}

TEST_F(Selection, aLocalServerModelIsSelectableOnlyWhileTheServerIsOn)
{
    defaults.setStringList(Config::Keys::lmStudioModels, { u"qwen/qwen3-8b"_s });
    // Listing the model isn't enough; the same call succeeds once the server is enabled.
    EXPECT_FALSE(Config::setSelectedModelID(u"qwen/qwen3-8b"_s, defaults));
    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    ASSERT_TRUE(Config::setSelectedModelID(u"qwen/qwen3-8b"_s, defaults));
    EXPECT_EQ(defaults.string(Config::Keys::selectedProvider), u"lmStudio"_s);
    const LLMModel model = Config::selectedModel(defaults, environment);
    EXPECT_EQ(model.id, u"qwen/qwen3-8b"_s);
    // The label drops the publisher part before the slash, while the id keeps it for requests.
    EXPECT_EQ(model.label, u"qwen3-8b"_s);
    EXPECT_EQ(model.provider, LLMProvider::lmStudio);

    // The selection was valid when it was made, so it has to be checked again on reading: with the
    // server off, the model is no longer available.
    defaults.setBool(Config::Keys::lmStudioEnabled, false);
    EXPECT_EQ(Config::selectedModel(defaults, environment).id, u"gpt-5.4-mini"_s) << "the catalogue's default";
}

// The request model carries two things: the model to use, and requestSelectionID, the selection as
// it was chosen. They agree for a plain catalogue model and differ for automatic, orchestrated and
// fallback cases.
TEST_F(Selection, theSelectedAndRequestModelsFollowTheSelection)
{
    ASSERT_TRUE(Config::setSelectedModelID(u"auto:anthropic"_s, defaults));
    LLMModel request = Config::selectedRequestModel(defaults, environment);
    EXPECT_EQ(request.id, u"auto"_s);
    EXPECT_EQ(request.label, u"Auto"_s);
    EXPECT_EQ(request.provider, LLMProvider::anthropic);
    EXPECT_TRUE(request.supportsVision);
    EXPECT_EQ(request.requestSelectionID, u"auto:anthropic"_s);

    ASSERT_TRUE(Config::setSelectedModelID(u"orchestrate:max"_s, defaults));
    request = Config::selectedRequestModel(defaults, environment);
    EXPECT_EQ(request.provider, LLMProvider::openAI) << "the auto pseudo-model's provider";
    EXPECT_EQ(request.requestSelectionID, u"orchestrate:max"_s);

    ASSERT_TRUE(Config::setSelectedModelID(u"deepseek-v4-pro"_s, defaults));
    request = Config::selectedRequestModel(defaults, environment);
    EXPECT_EQ(request.id, u"deepseek-v4-pro"_s);
    EXPECT_EQ(request.provider, LLMProvider::deepSeek);
    EXPECT_FALSE(request.supportsVision);
    EXPECT_EQ(request.contextTokens, std::nullopt);
    EXPECT_EQ(request.requestSelectionID, u"deepseek-v4-pro"_s);

    // Without the backend no cloud provider is configured: the catalogue's default stands in.
    ASSERT_TRUE(Config::setSelectedModelID(u"claude-opus-5"_s, defaults));
    EXPECT_EQ(Config::selectedModel(defaults, environment).id, u"claude-opus-5"_s);
    // The backend address is still set; the gateway value alone takes model calls off the backend.
    environment.build.llmGateway = u"direct"_s;
    EXPECT_FALSE(Config::llmViaBackend(environment));
    EXPECT_EQ(Config::selectedModel(defaults, environment).id, u"gpt-5.4-mini"_s);
    request = Config::selectedRequestModel(defaults, environment);
    EXPECT_EQ(request.id, u"gpt-5.4-mini"_s);
    // The fallback changes the model but not the recorded selection, so the two ids differ here on
    // purpose.
    EXPECT_EQ(request.requestSelectionID, u"claude-opus-5"_s);
}

TEST_F(Selection, theCouncilPanelIsTheBuildsOrTheBuiltInOne)
{
    EXPECT_EQ(Config::ensemblePanel(environment), Config::builtInEnsemblePanel());
    EXPECT_EQ(Config::builtInEnsemblePanel().split(u',').size(), 5);
    EXPECT_TRUE(Config::builtInEnsemblePanel().startsWith(u"openAI/gpt-5.6-sol,"_s));
    // The build's panel replaces the built-in one as a whole; only the outer whitespace is
    // trimmed.
    environment.build.councilPanel = u" openAI/gpt-5.5,qwen/qwen3.7-max \n"_s;
    EXPECT_EQ(Config::ensemblePanel(environment), u"openAI/gpt-5.5,qwen/qwen3.7-max"_s);
}

// --- Endpoints -------------------------------------------------------------------------------

TEST(BackendURL, isNormalisedAndNeverDowngradedToPlainHttp)
{
    // Outer whitespace goes and the scheme is lower-cased, but a path and its trailing slash are
    // kept. Words such as "off", "None" and "DIRECT" switch the backend off in any letter case. An
    // address with a user name, without a host or with a space inside is refused whole, not
    // repaired.
    const std::pair<QString, QString> cases[] = {
        { u"https://api.example.com"_s, u"https://api.example.com"_s },
        { u"  https://api.example.com/base/ \n"_s, u"https://api.example.com/base/"_s },
        { u"http://127.0.0.1:8080"_s, u"http://127.0.0.1:8080"_s },
        { u"http://localhost:9000/"_s, u"http://localhost:9000/"_s },
        { u"http://[::1]:9000"_s, u"http://[::1]:9000"_s },
        { u"http://api.example.com"_s, QString() },
        { u"http://192.168.1.5"_s, QString() },
        { u"https://"_s, QString() },
        { u"https://exa mple.com"_s, QString() },
        { u"off"_s, QString() },
        { u" None "_s, QString() },
        { u"DIRECT"_s, QString() },
        { u"local"_s, QString() },
        { u"HTTPS://api.example.com"_s, u"https://api.example.com"_s },
        { u"https://user@api.example.com"_s, QString() },
        // Empty means no backend, and so does a value that is no address: never the built-in one,
        // which no build of this app can reach.
        { u""_s, QString() },
        { u" \n"_s, QString() },
        { u"api.example.com"_s, QString() },
        { u"ftp://api.example.com"_s, QString() },
    };
    for (const auto &[value, normalised] : cases)
        EXPECT_EQ(Config::normalizedBackendURL(value), normalised) << value.toStdString();
    EXPECT_TRUE(Config::builtInBackendURL().startsWith(u"https://"_s));
}

// Needs both a gateway value that selects the backend and a usable backend address. The gateway
// stays at "backend" while the address is turned off, which shows that it can't stand alone.
TEST_F(Selection, modelCallsGoThroughTheBackendOnlyWithOne)
{
    EXPECT_TRUE(Config::llmViaBackend(environment));
    environment.build.llmGateway = u" Backend\n"_s;
    EXPECT_TRUE(Config::llmViaBackend(environment));
    environment.build.backendURL = u"off"_s;
    EXPECT_FALSE(Config::llmViaBackend(environment));
    EXPECT_TRUE(Config::backendBaseURL(environment).isEmpty());
}

TEST(LocalServerURL, isBuiltFromTheBaseAndFallsBackToTheLoopbackServer)
{
    // Holds no base address, so the row without one ends at the loopback default.
    const UserDefaults defaults = UserDefaults::inMemory();
    struct Case
    {
        std::optional<QString> base;
        QString path, url;
    };
    const Case cases[] = {
        { u"  http://127.0.0.1:1234/v1/ \n"_s, u"models"_s, u"http://127.0.0.1:1234/v1/models"_s },
        { u"localhost:1234"_s, u"models"_s, u"http://localhost:1234/v1/models"_s },
        { u"http://10.0.0.2:1234///"_s, u"chat/completions"_s, u"http://10.0.0.2:1234/v1/chat/completions"_s },
        { u"http://host/v1//v1"_s, u"models"_s, u"http://host/v1/v1/models"_s },
        { u"https://lm.example.com/api"_s, u"models"_s, u"https://lm.example.com/api/v1/models"_s },
        { u"http://exa mple:1234"_s, u"models"_s, u"http://127.0.0.1:1234/v1/models"_s },
        { u"   "_s, u"models"_s, u"http://127.0.0.1:1234/v1/models"_s },
        { std::nullopt, u"models"_s, u"http://127.0.0.1:1234/v1/models"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Config::lmStudioURL(c.path, c.base, defaults).toString(), c.url)
            << c.base.value_or(u"<setting>"_s).toStdString();
}

TEST(LoopbackHosts, areTheLocalNamesOfEachTest)
{
    const std::pair<QString, bool> urls[] = {
        { u"http://127.0.0.1:1234"_s, true },
        { u"http://LOCALHOST"_s, true },
        { u"http://[::1]:80"_s, true },
        { u"http://127.42.0.9:1234/v1"_s, true },
        { u"http://127.0.0.1.evil.com"_s, false },
        { u"http://127.0.0.256"_s, false },
        { u"http://128.0.0.1"_s, false },
        { u"http://192.168.1.20:1234"_s, false },
        { u"http://lm.example.com"_s, false },
        { u"http://0.0.0.0"_s, false },
        { u"http://my.localhost"_s, false },
        { u"localhost:1234"_s, false },
        { u"not a url"_s, false },
        { u""_s, false },
    };
    for (const auto &[url, loopback] : urls)
        EXPECT_EQ(Config::isLoopback(url), loopback) << url.toStdString();

    // The .local and .localhost endings need a name before the dot, so "local" alone fails, and
    // "localhost.example" fails because the word isn't at the end.
    const std::pair<QString, bool> hosts[] = {
        { u"localhost"_s, true },
        { u"0.0.0.0"_s, true },
        { u"::1"_s, true },
        { u"printer.local"_s, true },
        { u"app.localhost"_s, true },
        { u"example.com"_s, false },
        { u"local"_s, false },
        { u"localhost.example"_s, false },
    };
    for (const auto &[host, loopback] : hosts)
        EXPECT_EQ(Config::isLoopbackHost(host), loopback) << host.toStdString();
}

// Unlike normalizedBackendURL, this always yields an address: a backend that others couldn't reach
// over https is replaced by the built-in one.
TEST(PublicMCPURL, usesAPublicHttpsBackendElseTheBuiltInOne)
{
    const QString fallback = Config::builtInBackendURL() + u"/mcp"_s;
    const std::pair<QString, QString> cases[] = {
        { u"https://api.example.com/"_s, u"https://api.example.com/mcp"_s },
        { u" https://api.example.com \n"_s, u"https://api.example.com/mcp"_s },
        { u"https://api.example.com//"_s, u"https://api.example.com//mcp"_s },
        { u"http://api.example.com"_s, fallback },
        { u"https://localhost:8443"_s, fallback },
        { u"https://box.local"_s, fallback },
        { u"https://0.0.0.0"_s, fallback },
        { u""_s, fallback },
    };
    for (const auto &[backend, url] : cases)
        EXPECT_EQ(Config::publicMCPURL(backend), url) << backend.toStdString();
}

// --- Analytics -------------------------------------------------------------------------------

TEST(AnalyticsUserID, isCarriedOnlyWithConsentAndAWellFormedID)
{
    struct Case
    {
        bool consent, optOut;
        std::optional<QString> id;
        std::optional<QString> carried;
    };
    const QString longest(64, u'a');
    // Trimming touches only the ends, so the newline inside "user\n42" still disqualifies it. Up
    // to 64 characters are accepted and 65 aren't. Letters, digits, dot, underscore and hyphen
    // pass; a space or an accented letter doesn't, and blank text counts as no id.
    const Case cases[] = {
        { true, false, u"user-42"_s, u"user-42"_s },
        { true, false, u"  user.42_x \n"_s, u"user.42_x"_s },
        { true, false, longest, longest },
        { true, false, QString(65, u'a'), std::nullopt },
        { true, false, u"user 42"_s, std::nullopt },
        { true, false, u"usér"_s, std::nullopt },
        { true, false, u"user\n42"_s, std::nullopt },
        { true, false, u"   "_s, std::nullopt },
        { true, false, std::nullopt, std::nullopt },
        { false, false, u"user-42"_s, std::nullopt },
        { true, true, u"user-42"_s, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Config::analyticsUserID(c.consent, c.optOut, c.id), c.carried)
            << c.id.value_or(u"<none>"_s).toStdString();
}

TEST_F(Selection, analyticsReadTheStoredConsentAndTheCachedSession)
{
    test::signIn(environment);
    // Signing in isn't consent: the session already holds an id here, and it stays withheld until
    // the setting is stored.
    EXPECT_EQ(Config::analyticsUserID(defaults, environment), std::nullopt) << "no consent stored";
    defaults.setString(Config::Keys::analyticsConsent, u"yes"_s);
    EXPECT_EQ(Config::analyticsUserID(defaults, environment), u"user-42"_s);
    // The opt-out is stored as the integer 1 and still counts as set. It overrides the consent,
    // which remains "yes".
    defaults.setInteger(Config::Keys::funnelOptOut, 1);
    EXPECT_EQ(Config::analyticsUserID(defaults, environment), std::nullopt);
}

TEST(RealEnvironment, readsTheBuildTheMachineAndTheProcess)
{
    const Config::Environment &environment = Config::Environment::current();
    // The same object is expected each time, so references to the process-wide environment stay
    // valid.
    EXPECT_EQ(&environment, &Config::Environment::current());
    environment.accountSession(); // reads the shared credential cache without throwing
    // Zero is allowed, because it stands for memory that couldn't be read.
    EXPECT_GE(environment.hardware().memoryGB, 0);
    EXPECT_EQ(environment.variable(u"VELMORA_SURELY_UNSET_VARIABLE"_s), std::nullopt);
    // Uses a new empty store, so this reads and changes no real user settings.
    EXPECT_EQ(Config::transcriptionEngineValue(UserDefaults::inMemory()), TranscriptionEngine::local);
}

} // namespace

} // namespace VELMORA_UNITY_ID
