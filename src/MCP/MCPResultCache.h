#pragma once

#include "Platform/Async/LockGuarded.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora {

class Clock;

// The connector manager's memory of recent grounding texts and of each server's recent failures:
// a fresh text spares a tool call, an older one stands in while the server cannot be read, and a
// server that failed three times in a row is left alone for five minutes. Bounded: a text keeps
// at most 16,000 characters, nothing older than 30 minutes is kept, and at most 256 texts, on the
// monotonic clock so that a change of the wall clock neither revives nor ages a text. Safe from
// any thread; every call is one step under the cache's own lock.
class MCPResultCache final
{
public:
    struct Hit
    {
        QString text;
        // Seconds since the text was stored.
        double age = 0;
        bool isStale = false;
        bool operator==(const Hit &) const = default;
    };

    static constexpr qsizetype textCharacterCap = 16'000;
    static constexpr std::chrono::seconds longestKept { 1'800 };
    static constexpr qsizetype entryCap = 256;
    static constexpr int failuresToOpen = 3;
    static constexpr std::chrono::seconds openFor { 300 };

    explicit MCPResultCache(const Clock &clock);
    Q_DISABLE_COPY_MOVE(MCPResultCache)

    // The text stored under `key` at most `ttl` seconds ago.
    std::optional<Hit> fresh(const QString &key, double ttl) const;
    // The same within `maxStale` seconds, marked stale: what stands in for a failed read.
    std::optional<Hit> stale(const QString &key, double maxStale) const;
    // Keeps the text (its first 16,000 characters) and closes the server's breaker.
    void store(const QString &key, const QString &text, const QString &serverID);
    // The third failure in a row opens the breaker for 300 s; one while open moves its end.
    void recordFailure(const QString &serverID);
    // An open period that has ended closes here, leaving two failures: the next one reopens it.
    bool isOpen(const QString &serverID);
    int consecutiveFailures(const QString &serverID) const;
    void clear();
    qsizetype entryCount() const;

    // The grounding cache scope: a key names the scope it was read under, and each advance
    // empties the cache in the same step, so no text of an older scope or account is ever served.
    quint64 scope() const;
    quint64 advanceScope();

    // "scope|source id|tool|canonical query", source id and tool trimmed and lower-cased.
    static QString key(const QString &sourceID, const QString &tool, const QString &query, quint64 scope);

private:
    struct Entry
    {
        QString text;
        std::chrono::milliseconds storedAt;
    };
    struct State
    {
        QHash<QString, Entry> entries;
        QHash<QString, int> failures;
        QHash<QString, std::chrono::milliseconds> openUntil;
        quint64 scope = 0;
    };

    std::optional<Hit> lookup(const QString &key, double maxAge, bool isStale) const;
    static void dropExpired(State &state, std::chrono::milliseconds now);
    static void forget(State &state);

    const Clock &m_clock;
    LockGuarded<State> m_state;
};

} // namespace velmora
