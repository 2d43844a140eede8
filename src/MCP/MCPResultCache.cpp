/*
 * Keeps grounding texts and per-server failure counts in one locked state, with ages measured on
 * the clock's uptime. Reads go through lookup, which judges age without removing anything; store
 * is where old entries are dropped and where a server's failures are reset. recordFailure and
 * isOpen work as a pair: the first opens a server's pause, the second ends it once its time is
 * over. Callers build keys with key() from the current scope, so advancing the scope makes earlier
 * keys useless.
 */
#include "MCPResultCache.h"

#include "Models/MCP/GroundingContextPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

MCPResultCache::MCPResultCache(const Clock &clock)
    : m_clock(clock)
{ }

std::optional<MCPResultCache::Hit> MCPResultCache::lookup(const QString &key, double maxAge, bool isStale) const
{
    // The time is read before the lock is taken, so another thread may store the entry in between
    // with a later time.
    const std::chrono::milliseconds now = m_clock.uptime();
    return m_state.withLock([&](const State &state) -> std::optional<Hit> {
        const auto entry = state.entries.constFind(key);
        if (entry == state.entries.cend())
            return std::nullopt;
        const double age = std::chrono::duration<double>(now - entry->storedAt).count();
        // Both limits are inclusive, and longestKept wins over a larger maxAge: with maxAge 3600,
        // a text stored 1801 seconds ago is still a miss.
        if (age > maxAge || now - entry->storedAt > longestKept)
            return std::nullopt;
        // The clamp covers an entry stored after now was read, whose age would come out slightly
        // negative.
        return Hit { entry->text, std::max(age, 0.0), isStale };
    });
}

std::optional<MCPResultCache::Hit> MCPResultCache::fresh(const QString &key, double ttl) const
{
    return lookup(key, ttl, false);
}

std::optional<MCPResultCache::Hit> MCPResultCache::stale(const QString &key, double maxStale) const
{
    return lookup(key, maxStale, true);
}

// Must run under the state's lock. Expired entries go first, so that a live text is evicted only
// if the cap is still exceeded.
void MCPResultCache::dropExpired(State &state, std::chrono::milliseconds now)
{
    state.entries.removeIf([&](const auto &entry) { return now - entry.value().storedAt > longestKept; });
    while (state.entries.size() > entryCap) {
        // Dereferencing a QHash iterator gives the value, so the comparison sees entries and not
        // keys. The scan is linear, but a store adds at most one entry, so normally one pass is
        // enough.
        const auto oldest = std::min_element(state.entries.cbegin(), state.entries.cend(),
            [](const Entry &a, const Entry &b) { return a.storedAt < b.storedAt; });
        state.entries.erase(oldest);
    }
}

void MCPResultCache::store(const QString &key, const QString &text, const QString &serverID)
{
    const std::chrono::milliseconds now = m_clock.uptime();
    const QString kept = text::prefixCharacters(text, textCharacterCap);
    m_state.withLock([&](State &state) {
        // An existing key is overwritten and its age starts again. Trimming comes after the
        // insert, so the cap holds when the lock is released.
        state.entries.insert(key, Entry { kept, now });
        dropExpired(state, now);
        state.failures.insert(serverID, 0);
        state.openUntil.remove(serverID);
    });
}

void MCPResultCache::recordFailure(const QString &serverID)
{
    const std::chrono::milliseconds now = m_clock.uptime();
    m_state.withLock([&](State &state) {
        // With uptime at 100 s, a third failure keeps the server closed off until 400 s, and a
        // fourth at 200 s moves that to 500 s.
        const int count = state.failures.value(serverID, 0) + 1;
        state.failures.insert(serverID, count);
        if (count >= failuresToOpen)
            state.openUntil.insert(serverID, now + openFor);
    });
}

bool MCPResultCache::isOpen(const QString &serverID)
{
    const std::chrono::milliseconds now = m_clock.uptime();
    return m_state.withLock([&](State &state) {
        const auto until = state.openUntil.constFind(serverID);
        if (until == state.openUntil.cend())
            return false;
        if (now < *until)
            return true;
        // Not a pure query: the first call at or after the end time removes the mark and lowers
        // the count to 2, so a single new failure reaches 3 again.
        state.openUntil.erase(until);
        state.failures.insert(serverID, failuresToOpen - 1);
        return false;
    });
}

int MCPResultCache::consecutiveFailures(const QString &serverID) const
{
    return m_state.withLock([&](const State &state) { return state.failures.value(serverID, 0); });
}

// Leaves the scope number alone, so clear() keeps existing keys valid while advanceScope() does
// not.
void MCPResultCache::forget(State &state)
{
    state.entries.clear();
    state.failures.clear();
    state.openUntil.clear();
}

void MCPResultCache::clear()
{
    m_state.withLock(forget);
}

qsizetype MCPResultCache::entryCount() const
{
    return m_state.withLock([](const State &state) { return state.entries.size(); });
}

quint64 MCPResultCache::scope() const
{
    return m_state.withLock([](const State &state) { return state.scope; });
}

quint64 MCPResultCache::advanceScope()
{
    // A read begun under the old scope may still store its text afterwards, but under a key that
    // starts with the old number, which lookups with the new scope cannot match.
    return m_state.withLock([](State &state) {
        forget(state);
        return ++state.scope;
    });
}

QString MCPResultCache::key(const QString &sourceID, const QString &tool, const QString &query, quint64 scope)
{
    // Scope 3, source " Slack " and tool "Search" give a key starting with "3|slack|search|", so
    // spelling differences in case or outer blanks share one entry.
    return QString::number(scope) + u'|' + text::lowercased(text::trimmed(sourceID)) + u'|'
        + text::lowercased(text::trimmed(tool)) + u'|' + GroundingContextPolicy::canonicalQuery(query);
}

} // namespace velmora
