/*
 * Checks the two ledgers that number generations of stored credentials, so that an account change
 * or a retired connection moves on to a new number and leaves the old rows listed for cleanup. The
 * token ledger keeps one active namespace and retires its generation on a switch; the provider
 * ledger counts separately for each pair of account and provider. Both save a JSON state in
 * UserDefaults under their own key, which the tests read back directly or fill with prepared
 * bytes. An operation that cannot read, advance or durably save the state has to fail without
 * changing what is stored.
 */
#include "MCP/MCPGenerationLedgers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Retired = MCPTokenGenerationLedger::RetiredGeneration;
// 2^64 - 1, or 18446744073709551615. A QJsonValue has no exact form for an integer this large,
// which is why the state's text is checked digit by digit further down.
constexpr quint64 largest = std::numeric_limits<quint64>::max();

const MCPTokenAccountScope ada = MCPTokenAccountScope::account(u"ada"_s);
const MCPTokenAccountScope bob = MCPTokenAccountScope::account(u"bob"_s);

// A missing key or unparsable bytes give an empty object, so a lookup on the result finds nothing
// instead of failing.
QJsonObject storedObject(const UserDefaults &defaults, const QString &key)
{
    return QJsonDocument::fromJson(defaults.data(key).value_or(QByteArray())).object();
}

} // namespace

TEST(MCPTokenGenerationLedger, activatesRetiresAndListsGenerationsAcrossAccountChanges)
{
    UserDefaults defaults = UserDefaults::inMemory();
    MCPTokenGenerationLedger ledger(defaults);
    const QString adaNamespace = *ada.storageNamespace();

    const auto first = ledger.activate(ada);
    // Two levels of optional are checked: an empty outer one means that the operation failed, an
    // empty generation that the scope has no usable namespace.
    ASSERT_TRUE(first && first->generation);
    EXPECT_FALSE(first->retiredGeneration);
    // The first number lies between 1 and 2^63 - 1, which leaves plenty of room for later
    // increments.
    EXPECT_GE(*first->generation, 1u);
    EXPECT_LE(*first->generation, quint64(std::numeric_limits<qint64>::max()));
    const QJsonObject stored = storedObject(defaults, MCPTokenGenerationLedger::defaultsKey());
    EXPECT_EQ(stored.value(u"schemaVersion"_s).toInt(), 1);
    EXPECT_EQ(stored.value(u"activeNamespace"_s).toString(), adaNamespace);

    // The same scope again: the same generation, nothing written.
    const QByteArray before = *defaults.data(MCPTokenGenerationLedger::defaultsKey());
    // Comparing with first also shows that a repeated activation reports no retired generation.
    EXPECT_EQ(ledger.activate(ada), first);
    EXPECT_EQ(defaults.data(MCPTokenGenerationLedger::defaultsKey()), before);

    // Signed out: local becomes active and A's generation is retired and advanced.
    const auto local = ledger.activate(MCPTokenAccountScope::signedOutLocal());
    ASSERT_TRUE(local && local->generation);
    EXPECT_EQ(local->retiredGeneration, (Retired { adaNamespace, *first->generation }));
    EXPECT_EQ(storedObject(defaults, MCPTokenGenerationLedger::defaultsKey()).value(u"activeNamespace"_s).toString(),
        u"local"_s);

    // Back to A: its earlier tokens lie under the retired generation.
    const auto again = ledger.activate(ada);
    ASSERT_TRUE(again && again->generation);
    // Leaving the account already advanced its counter. If the first activation gave 10, the
    // switch to local retired 10 and stored 11, and 11 is what the return to the account yields.
    EXPECT_EQ(*again->generation, *first->generation + 1);
    EXPECT_EQ(again->retiredGeneration, (Retired { u"local"_s, *local->generation }));

    // An unusable scope retires the account and leaves no active namespace.
    const auto unavailable = ledger.activate(MCPTokenAccountScope::unavailable());
    ASSERT_TRUE(unavailable);
    EXPECT_FALSE(unavailable->generation);
    EXPECT_EQ(unavailable->retiredGeneration, (Retired { adaNamespace, *first->generation + 1 }));
    EXPECT_FALSE(storedObject(defaults, MCPTokenGenerationLedger::defaultsKey()).contains(u"activeNamespace"_s));
    // Nothing is active any more, so there is nothing to retire. The result is a successful but
    // empty activation, not a failure.
    EXPECT_EQ(ledger.activate(MCPTokenAccountScope::unavailable()), (MCPTokenGenerationLedger::Activation {}));

    const QList<Retired> retired = ledger.retiredGenerations();
    // The list keeps the order of retirement: the account's g, the local generation, then the
    // account's g + 1. The same namespace may appear twice because its generations differ.
    ASSERT_EQ(retired.size(), 3);
    EXPECT_EQ(retired.at(0), (Retired { adaNamespace, *first->generation }));
    // Clearing the middle entry shows that namespace and generation are matched together and that
    // the others keep their order.
    EXPECT_TRUE(ledger.markRetiredGenerationCleared(retired.at(1)));
    EXPECT_EQ(ledger.retiredGenerations(), (QList<Retired> { retired.at(0), retired.at(2) }));
}

TEST(MCPTokenGenerationLedger, keepsGenerationsExactToTheLargestAndRefusesToOverflow)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QString adaNamespace = *ada.storageNamespace();
    // The JSON is assembled as text because building it through QJsonObject would round the two
    // numbers.
    defaults.setData(MCPTokenGenerationLedger::defaultsKey(),
        QByteArray(R"({"schemaVersion":1,"activeNamespace":")") + adaNamespace.toUtf8() + R"(","generations":{")"
            + adaNamespace.toUtf8() + R"(":18446744073709551615,"local":18446744073709551614}})");
    const QByteArray stored = *defaults.data(MCPTokenGenerationLedger::defaultsKey());
    MCPTokenGenerationLedger ledger(defaults);
    // The largest number is still valid while it stays active; trouble starts only when it has to
    // be advanced.
    EXPECT_EQ(ledger.activate(ada), (MCPTokenGenerationLedger::Activation { largest, std::nullopt }));
    EXPECT_TRUE(ledger.retiredGenerations().isEmpty()); // a missing list reads as empty
    EXPECT_FALSE(ledger.activate(bob)); // retiring 2^64 - 1 would overflow
    // The refused switch must not leave a half-made change behind: the account stays active in the
    // stored bytes.
    EXPECT_EQ(defaults.data(MCPTokenGenerationLedger::defaultsKey()), stored);

    const auto state = MCPTokenGenerationLedger::State::decode(stored);
    ASSERT_TRUE(state);
    const auto encoded = state->encoded();
    ASSERT_TRUE(encoded);
    // The digits must appear in full. Passing through a double would turn both neighbouring values
    // into 2^64 and make them equal.
    EXPECT_TRUE(encoded->contains("18446744073709551615"));
    EXPECT_TRUE(encoded->contains("18446744073709551614"));
    EXPECT_EQ(MCPTokenGenerationLedger::State::decode(*encoded), state);
}

TEST(MCPGenerationLedgers, anUnreadableStoredStateFailsEveryOperationAndIsLeftUntouched)
{
    // The numeric cases cover a negative value, a fraction, a string and 2^64, which is one past
    // the largest allowed. Some entries damage a key that only one of the ledgers needs, so a
    // single ledger may still accept them.
    const QList<QByteArray> unreadable {
        R"({"schemaVersion":2,"generations":{}})",
        "not json",
        R"({"generations":{}})",
        R"({"schemaVersion":1})",
        R"({"schemaVersion":1,"generations":{"local":-1}})",
        R"({"schemaVersion":1,"generations":{"local":1.5}})",
        R"({"schemaVersion":1,"generations":{"local":18446744073709551616}})",
        R"({"schemaVersion":1,"generations":{"local":"1"}})",
        R"({"schemaVersion":1,"generations":{},"retiredGenerations":[{"namespace":"x"}]})",
        R"({"schemaVersion":1,"generations":{},"cleanupDebt":[{"account":7}]})",
        R"({"schemaVersion":1,"generations":{},"activeNamespace":3})",
    };
    for (const QByteArray &bytes : unreadable) {
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setData(MCPTokenGenerationLedger::defaultsKey(), bytes);
        defaults.setData(MCPProviderGenerationLedger::defaultsKey(), bytes);
        MCPTokenGenerationLedger tokens(defaults);
        MCPProviderGenerationLedger providers(defaults);
        // Decoding first tells which ledger rejects these bytes. Only that one is exercised, since
        // an operation on the ledger that accepts them could write a new state.
        const bool tokenStateReads = MCPTokenGenerationLedger::State::decode(bytes).has_value();
        const bool providerStateReads = MCPProviderGenerationLedger::State::decode(bytes).has_value();
        if (!tokenStateReads) {
            EXPECT_FALSE(tokens.activate(ada)) << bytes.constData();
            EXPECT_FALSE(tokens.markRetiredGenerationCleared({ u"x"_s, 1 }));
            // A list has no way to report failure, so an unreadable state looks like an empty one
            // here; the other calls return a failure of their own.
            EXPECT_TRUE(tokens.retiredGenerations().isEmpty());
        }
        if (!providerStateReads) {
            EXPECT_FALSE(providers.generation(u"local"_s, u"notion"_s)) << bytes.constData();
            EXPECT_FALSE(providers.retire(u"local"_s, u"notion"_s, u"row"_s));
            EXPECT_FALSE(providers.markCleared({ u"row"_s }));
            EXPECT_TRUE(providers.cleanupDebt().isEmpty());
        }
        // Each entry must be rejected by at least one ledger, or the two branches above would
        // check nothing.
        EXPECT_TRUE(!tokenStateReads || !providerStateReads) << bytes.constData();
        EXPECT_EQ(defaults.data(MCPTokenGenerationLedger::defaultsKey()), bytes);
    }
}

TEST(MCPProviderGenerationLedger, retiresOnlyTheExpectedGenerationAndListsEachRowOnce)
{
    UserDefaults defaults = UserDefaults::inMemory();
    MCPProviderGenerationLedger ledger(defaults);
    // The first request creates the entry and saves it; the second must find it instead of drawing
    // a new number.
    const auto generation = ledger.generation(u"local"_s, u"notion"_s);
    ASSERT_TRUE(generation);
    EXPECT_EQ(ledger.generation(u"local"_s, u"notion"_s), generation);
    EXPECT_TRUE(storedObject(defaults, MCPProviderGenerationLedger::defaultsKey())
                    .value(u"generations"_s)
                    .toObject()
                    .contains(u"local|notion"_s));

    // The expected generation guards against a late caller. With generation 5 the call retires 5
    // and activates 6; the same call repeated below still expects 5, finds 6 and is refused.
    const auto retirement = ledger.retire(u"local"_s, u"notion"_s, u"mcp.token.v3.row"_s, generation);
    ASSERT_TRUE(retirement);
    EXPECT_EQ(retirement->retiredGeneration, *generation);
    EXPECT_EQ(retirement->activeGeneration, *generation + 1);
    EXPECT_EQ(retirement->retiredCredential.account, u"mcp.token.v3.row"_s);
    EXPECT_FALSE(ledger.retire(u"local"_s, u"notion"_s, u"mcp.token.v3.row"_s, generation));
    EXPECT_EQ(ledger.generation(u"local"_s, u"notion"_s), *generation + 1);
    // Without an expected generation the retirement is unconditional. It names the same row again,
    // yet the cleanup list holds that row once.
    ASSERT_TRUE(ledger.retire(u"local"_s, u"notion"_s, u"mcp.token.v3.row"_s));
    EXPECT_EQ(
        ledger.cleanupDebt(), (QList<MCPProviderGenerationLedger::RetiredCredential> { { u"mcp.token.v3.row"_s } }));
    EXPECT_TRUE(ledger.markCleared({ u"mcp.token.v3.row"_s }));
    EXPECT_TRUE(ledger.cleanupDebt().isEmpty());

    // In memory, generations start at 0.
    MCPProviderGenerationLedger memory(std::nullopt);
    EXPECT_EQ(memory.generation(u"local"_s, u"slack"_s), 0u);
    // This provider was not asked for before; retiring it starts its counter at 0 and retires
    // that.
    EXPECT_EQ(memory.retire(u"local"_s, u"linear"_s, u"r"_s)->retiredGeneration, 0u);
    MCPTokenGenerationLedger memoryTokens(std::nullopt);
    EXPECT_EQ(memoryTokens.activate(ada)->generation, 0u);
}

TEST(MCPGenerationLedgers, aStoreThatCannotMakeTheStateDurableFailsTheOperation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file stands where the path below needs a directory, so saving fails whatever
    // rights the user running the tests has.
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const UserDefaults broken = UserDefaults::fileBacked(dir.filePath(u"blocker/defaults.json"_s));
    MCPTokenGenerationLedger tokens(broken);
    MCPProviderGenerationLedger providers(broken);
    // A number that was not saved could be handed out differently after a restart, so the caller
    // must get none at all.
    EXPECT_FALSE(tokens.activate(ada));
    EXPECT_FALSE(providers.generation(u"local"_s, u"notion"_s));
    EXPECT_FALSE(providers.retire(u"local"_s, u"notion"_s, u"row"_s));

    const QString path = dir.filePath(u"defaults.json"_s);
    MCPProviderGenerationLedger durable(UserDefaults::fileBacked(path));
    const auto generation = durable.generation(u"local"_s, u"notion"_s);
    ASSERT_TRUE(generation);
    // A second ledger over the same file plays the next launch while the first is still alive.
    // Finding the number there shows that it was saved before generation() returned, not on
    // destruction.
    MCPProviderGenerationLedger nextLaunch(UserDefaults::fileBacked(path));
    EXPECT_EQ(nextLaunch.generation(u"local"_s, u"notion"_s), generation);
}

} // namespace VELMORA_UNITY_ID
