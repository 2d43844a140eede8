/*
 * Checks a persisted generation counter and its cleanup debt by driving snapshot, retire and
 * markCleaned against in-memory settings, no store, and a settings file. The Ledger helper holds
 * both the settings and the ledger built on them, so a test can plant raw JSON under the ledger's
 * key, call the ledger, and then decode what is stored. The states run from absent, through
 * ordinary and near-overflow numbers, to stored values that do not decode. A retire moves to the
 * next generation and sets the debt; markCleaned with that same generation clears it.
 */
#include "Config/GenerationLedger.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr quint64 maxGeneration = std::numeric_limits<quint64>::max();

// Member order matters: defaults is initialised first because the ledger is built from it. The
// tests rely on both reaching the same settings, so a value planted through defaults is what the
// ledger reads next.
struct Ledger
{
    UserDefaults defaults = UserDefaults::inMemory();
    GoogleGrantGenerationLedger ledger { defaults };

    // Goes around the ledger, so a test can plant text that the ledger itself would not write.
    void store(const QByteArray &json) { defaults.setData(GoogleGrantGenerationLedger::key(), json); }
    // Gives nullopt both when nothing is stored and when the bytes do not decode, so comparing
    // with an expected State fails in either case.
    std::optional<GenerationLedger::State> state() const
    {
        const auto data = defaults.data(GoogleGrantGenerationLedger::key());
        return data ? GenerationLedger::State::decode(*data) : std::nullopt;
    }
};

} // namespace

TEST(GenerationLedger, firstUseDrawsASignedRangeGenerationThatStays)
{
    Ledger l;
    const auto first = l.ledger.snapshot();
    ASSERT_TRUE(first);
    EXPECT_GE(first->generation, 1u);
    // The draw stays within 1 to 2^63 - 1, although the type could hold twice that. This leaves a
    // fresh ledger at least 2^63 retires before the unsigned limit.
    EXPECT_LE(first->generation, quint64(std::numeric_limits<qint64>::max()));
    EXPECT_FALSE(first->cleanupDebt);
    EXPECT_EQ(l.ledger.snapshot(), first);
    // The first snapshot is also a write: the drawn generation is already stored, with schema
    // version 1 and no debt. Without that write a second process would draw a different one.
    EXPECT_EQ(l.state(), (GenerationLedger::State { 1, first->generation, false }));

    Ledger other;
    EXPECT_NE(other.ledger.snapshot()->generation, first->generation) << "drawn at random, not a constant";

    Ledger retiredFirst;
    const auto retired = retiredFirst.ledger.retire();
    ASSERT_TRUE(retired);
    // The smallest draw is 1 and the retire adds one, hence 2 as the lower bound.
    EXPECT_GE(*retired, 2u) << "a retire on first use starts from a fresh generation";
    EXPECT_EQ(retiredFirst.ledger.snapshot(), (GenerationLedger::Snapshot { *retired, true }));
}

TEST(GenerationLedger, retireAdvancesByOneWithDebtThatOnlyTheCurrentGenerationClears)
{
    Ledger l;
    l.store(R"({"schemaVersion":1,"generation":41})");
    EXPECT_EQ(l.ledger.snapshot(), (GenerationLedger::Snapshot { 41, false })) << "absent debt reads as false";
    // From the planted 41 the retire returns the new generation, 42, not the one it ended.
    EXPECT_EQ(l.ledger.retire(), 42u);
    EXPECT_EQ(l.ledger.snapshot(), (GenerationLedger::Snapshot { 42, true }));
    // By now 42 is current, so a late cleanup report for 41 must leave the debt of 42 standing.
    EXPECT_FALSE(l.ledger.markCleaned(41)) << "an older generation clears nothing";
    EXPECT_TRUE(l.ledger.snapshot()->cleanupDebt);
    EXPECT_TRUE(l.ledger.markCleaned(42));
    EXPECT_EQ(l.ledger.snapshot(), (GenerationLedger::Snapshot { 42, false }));

    Ledger empty;
    // Unlike snapshot and retire, markCleaned does not draw a generation on an empty store. It
    // reports false and leaves the key absent.
    EXPECT_FALSE(empty.ledger.markCleaned(1)) << "nothing stored";
    EXPECT_FALSE(empty.defaults.contains(GoogleGrantGenerationLedger::key()));
}

TEST(GenerationLedger, keepsGenerationsExactUpToTheLargestUnsignedValue)
{
    // 2^53 + 1 is the first integer a double cannot hold; 2^63 the first a signed integer cannot.
    for (const quint64 generation :
        { quint64(9007199254740993ull), quint64(9223372036854775808ull), maxGeneration - 1 }) {
        Ledger l;
        // The number is joined in as decimal text, so the test's own input never passes through a
        // double. Read as one, 9007199254740993 would become 9007199254740992 and the next check
        // would fail.
        l.store(QByteArray(R"({"cleanupDebt":false,"generation":)") + QByteArray::number(generation)
            + R"(,"schemaVersion":1})");
        ASSERT_EQ(l.ledger.snapshot()->generation, generation);
        ASSERT_EQ(l.ledger.retire(), generation + 1);
        // The raw bytes are checked as well as the snapshot, since they show that the number is
        // written as plain digits, without quotes or an exponent. The last case steps from 2^64 -
        // 2 to 2^64 - 1, the final retire that can succeed.
        const QByteArray stored = *l.defaults.data(GoogleGrantGenerationLedger::key());
        const QByteArray written = "\"generation\":" + QByteArray::number(generation + 1);
        EXPECT_TRUE(stored.contains(written)) << stored.constData();
        EXPECT_EQ(l.ledger.snapshot()->generation, generation + 1);
    }

    Ledger top;
    const QByteArray atMax = R"({"schemaVersion":1,"generation":18446744073709551615,"cleanupDebt":true})";
    top.store(atMax);
    EXPECT_EQ(top.ledger.snapshot(), (GenerationLedger::Snapshot { maxGeneration, true }));
    // Adding one here would wrap to 0, a generation below every earlier one, so the retire returns
    // nothing.
    EXPECT_FALSE(top.ledger.retire()) << "never past 2^64 - 1";
    EXPECT_EQ(top.defaults.data(GoogleGrantGenerationLedger::key()), atMax) << "and nothing rewritten";
    // Clearing debt leaves the number alone, so it still works at the limit.
    EXPECT_TRUE(top.ledger.markCleaned(maxGeneration));
    EXPECT_EQ(top.ledger.snapshot(), (GenerationLedger::Snapshot { maxGeneration, false }));
}

TEST(GenerationLedger, anUnreadableStateFailsReadsAndCleanupsAndOnlyARetireReplacesIt)
{
    // Each entry breaks one rule of the stored form: valid JSON, schema version 1, a whole
    // generation from 0 to 2^64 - 1 given as a number, a boolean debt, an object at the top, and a
    // byte array as the settings value.
    const struct
    {
        const char *name;
        QVariant stored;
    } cases[] = {
        { "not JSON", QByteArray("{\"schemaVersion\":1,") },
        { "another schema version", QByteArray(R"({"schemaVersion":2,"generation":5})") },
        { "no schema version", QByteArray(R"({"generation":5})") },
        { "no generation", QByteArray(R"({"schemaVersion":1})") },
        { "null generation", QByteArray(R"({"schemaVersion":1,"generation":null})") },
        { "negative generation", QByteArray(R"({"schemaVersion":1,"generation":-5})") },
        { "fractional generation", QByteArray(R"({"schemaVersion":1,"generation":5.5})") },
        { "generation past 2^64 - 1", QByteArray(R"({"schemaVersion":1,"generation":18446744073709551616})") },
        { "generation as text", QByteArray(R"({"schemaVersion":1,"generation":"5"})") },
        { "debt as text", QByteArray(R"({"schemaVersion":1,"generation":5,"cleanupDebt":"no"})") },
        { "an array", QByteArray(R"([1,5])") },
        { "a text value instead of data", QVariant(u"{\"schemaVersion\":1,\"generation\":5}"_s) },
        { "an integer value", QVariant(qint64(5)) },
    };
    for (const auto &c : cases) {
        Ledger l;
        // setObject takes any QVariant, which lets the last two cases plant a string and an
        // integer where store() could only plant bytes.
        ASSERT_TRUE(l.defaults.setObject(GoogleGrantGenerationLedger::key(), c.stored)) << c.name;
        EXPECT_FALSE(l.ledger.snapshot()) << c.name;
        // Several cases carry a 5 in some form, so a lenient decoder would match this call and
        // clear the debt.
        EXPECT_FALSE(l.ledger.markCleaned(5)) << c.name;
        EXPECT_EQ(l.defaults.object(GoogleGrantGenerationLedger::key()), c.stored) << c.name << ": kept as stored";

        // A retire must still succeed (sign-out, disconnect): it starts over from a fresh state.
        const auto retired = l.ledger.retire();
        ASSERT_TRUE(retired) << c.name;
        EXPECT_GE(*retired, 2u) << c.name;
        // The replacement must decode as a full state, with the debt set even though the old
        // content could not say whether any was owed.
        EXPECT_EQ(l.state(), (GenerationLedger::State { 1, *retired, true })) << c.name;
        EXPECT_EQ(l.ledger.snapshot(), (GenerationLedger::Snapshot { *retired, true })) << c.name;
    }
}

TEST(GenerationLedger, aLedgerWithoutAStoreKeepsItsGenerationInMemory)
{
    // With nullopt for the settings there is nothing to persist to, yet the generation must hold
    // from one call to the next on this object.
    KestromSessionGenerationLedger ledger(std::nullopt);
    const auto first = ledger.snapshot();
    ASSERT_TRUE(first);
    EXPECT_EQ(ledger.retire(), first->generation + 1);
    EXPECT_EQ(ledger.snapshot(), (GenerationLedger::Snapshot { first->generation + 1, true }));
    // Stored state is found by these exact names, so changing one would make existing ledgers
    // start afresh.
    EXPECT_EQ(KestromSessionGenerationLedger::key(), u"kestrom.session-generation.v1"_s);
    EXPECT_EQ(GoogleGrantGenerationLedger::key(), u"google.grant-generation.v1"_s);
}

TEST(GenerationLedger, aStoreThatCannotMakeTheStateDurableFailsTheWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The settings file would live under a regular file, so it can never be written.
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    GoogleGrantGenerationLedger ledger(UserDefaults::fileBacked(dir.filePath(u"blocker/defaults.json"_s)));
    // Even a read fails here: a first snapshot has to store its draw, and a generation that would
    // be lost at exit is not handed out.
    EXPECT_FALSE(ledger.snapshot());
    EXPECT_FALSE(ledger.retire());

    const QString path = dir.filePath(u"defaults.json"_s);
    GoogleGrantGenerationLedger durable(UserDefaults::fileBacked(path));
    const auto generation = durable.retire();
    ASSERT_TRUE(generation);
    // Another handle on the same file stands for the next launch.
    GoogleGrantGenerationLedger nextLaunch(UserDefaults::fileBacked(path));
    // The debt has to survive along with the number, so that a cleanup still owed at exit is known
    // at the next start.
    EXPECT_EQ(nextLaunch.snapshot(), (GenerationLedger::Snapshot { *generation, true }));
}

} // namespace VELMORA_UNITY_ID
