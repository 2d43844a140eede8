/*
 * Drives a result cache and its per-server failure breaker with a clock that the tests move by
 * hand, so ages and periods are exact. Texts are stored under a key made of the request, and
 * failures are counted under a separate server key. Storing a text also resets the failure count
 * of the server it came from, which ties the two halves together. Advancing the scope empties
 * both.
 */
#include "MCP/MCPResultCache.h"

#include "Platform/Async/Clock.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class ResultCache : public testing::Test
{
protected:
    // Declared before `cache`, which is constructed from it: members are initialised in the order
    // of their declaration.
    ManualClock clock;
    MCPResultCache cache { clock };
    const QString key = MCPResultCache::key(u"mcp:linear"_s, u"search_issues"_s, u"Budget review?"_s, 7);
    const QString server = u"7|linear"_s;
};

} // namespace

TEST_F(ResultCache, aTextIsFreshForItsTtlThenStaleUntilItIsDropped)
{
    cache.store(key, u"Q3 budget"_s, server);
    // An age equal to the limit is still fresh, so 300 s passes and 300.5 s does not.
    clock.advance(300s);
    EXPECT_EQ(cache.fresh(key, 300), (MCPResultCache::Hit { u"Q3 budget"_s, 300, false }));
    clock.advance(500ms);
    EXPECT_EQ(cache.fresh(key, 300), std::nullopt);
    EXPECT_EQ(cache.stale(key, 1800), (MCPResultCache::Hit { u"Q3 budget"_s, 300.5, true }));
    // Nothing older than the longest stale age is served, whatever a caller asks for.
    clock.advance(1500s);
    // The age is now 300.5 + 1500 = 1800.5 s.
    EXPECT_EQ(cache.stale(key, 1e9), std::nullopt);
}

TEST_F(ResultCache, storedTextsAreCappedAndBoundedInNumber)
{
    // The cap falls just before the "e" and its combining accent, so neither may be left in the
    // stored text.
    const QString longText = QString(MCPResultCache::textCharacterCap, u'x') + u"e\u0301tail"_s;
    cache.store(key, longText, server);
    EXPECT_EQ(cache.fresh(key, 300)->text, QString(MCPResultCache::textCharacterCap, u'x'));

    // With the first text that makes `entryCap` + 11 stores, so eleven go: `key` and "0" to "9".
    // The millisecond between stores gives the numbered texts distinct ages.
    for (int i = 0; i < MCPResultCache::entryCap + 10; ++i) {
        cache.store(QString::number(i), u"t"_s, server);
        clock.advance(1ms);
    }
    EXPECT_EQ(cache.entryCount(), MCPResultCache::entryCap);
    EXPECT_EQ(cache.fresh(key, 300), std::nullopt) << "the oldest text goes first";
    EXPECT_TRUE(cache.fresh(QString::number(MCPResultCache::entryCap + 9), 300));

    clock.advance(MCPResultCache::longestKept + 1s);
    cache.store(u"new"_s, u"t"_s, server);
    EXPECT_EQ(cache.entryCount(), 1) << "a store drops what is past the longest stale age";
}

TEST_F(ResultCache, theBreakerOpensAtTheThirdFailureAndReopensAtTheNextAfterItsPeriod)
{
    cache.recordFailure(server);
    cache.recordFailure(server);
    // The store sets the count back to zero, so the two failures after it make 2 and not 4.
    cache.store(key, u"t"_s, server);
    cache.recordFailure(server);
    cache.recordFailure(server);
    EXPECT_FALSE(cache.isOpen(server));
    EXPECT_EQ(cache.consecutiveFailures(server), 2);

    cache.recordFailure(server);
    EXPECT_TRUE(cache.isOpen(server));
    clock.advance(299s);
    EXPECT_TRUE(cache.isOpen(server));
    // The period starts again here: 299 s later the breaker is still open, and at 300 s it is
    // closed.
    cache.recordFailure(server);
    clock.advance(299s);
    EXPECT_TRUE(cache.isOpen(server)) << "a failure while open moves the end";
    clock.advance(1s);
    EXPECT_FALSE(cache.isOpen(server));
    // The count stays one short of opening, so a single further failure is enough.
    EXPECT_EQ(cache.consecutiveFailures(server), 2);
    cache.recordFailure(server);
    EXPECT_TRUE(cache.isOpen(server));

    EXPECT_FALSE(cache.isOpen(u"never"_s));
    EXPECT_EQ(cache.consecutiveFailures(u"never"_s), 0);
}

TEST_F(ResultCache, keysFoldCaseSpacingAndEndPunctuationAndAdvancingTheScopeEmptiesIt)
{
    EXPECT_EQ(key, u"7|mcp:linear|search_issues|budget review"_s);
    EXPECT_EQ(MCPResultCache::key(u" MCP:Linear \n"_s, u" Search_Issues"_s, u"  budget   REVIEW!"_s, 7), key);
    EXPECT_NE(MCPResultCache::key(u"mcp:linear"_s, u"search_issues"_s, u"Budget review?"_s, 8), key);

    cache.store(key, u"t"_s, server);
    // Three failures open this breaker, which gives the scope change something to reset.
    for (int i = 0; i < 3; ++i)
        cache.recordFailure(u"7|notion"_s);
    EXPECT_EQ(cache.advanceScope(), 1u);
    EXPECT_EQ(cache.scope(), 1u);
    EXPECT_EQ(cache.fresh(key, 300), std::nullopt);
    EXPECT_FALSE(cache.isOpen(u"7|notion"_s));
    EXPECT_EQ(cache.consecutiveFailures(u"7|notion"_s), 0);

    cache.store(key, u"t"_s, server);
    cache.clear();
    EXPECT_EQ(cache.entryCount(), 0);
}

} // namespace VELMORA_UNITY_ID
