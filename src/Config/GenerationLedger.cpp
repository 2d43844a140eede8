/*
 * Keeps the number that decides which stored credential rows still count, in user defaults or in
 * memory. snapshot(), retire() and markCleaned() each take m_lock, read through readLocked(),
 * decide, and write through persistLocked(). The first use draws a random generation, a retire
 * moves it on by one and sets the debt, and a cleanup naming the current number drops the debt.
 * The mutex is not recursive, so a caller that holds lock() may call persistLocked() but none of
 * those three.
 */
#include "GenerationLedger.h"

#include "Config/Log.h"
#include "Models/Coding/ExactJson.h"
#include "Models/Coding/JsonCoding.h"

#include <QRandomGenerator>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<QByteArray> GenerationLedger::State::encoded() const
{
    json::Writer writer(CodingOptions { DateStrategy::ReferenceSeconds });
    writer.set(u"schemaVersion"_s, schemaVersion).set(u"cleanupDebt"_s, cleanupDebt);
    // Added apart from the other fields because a JSON number held as a double is exact only up to
    // 2^53, and generations go far beyond that.
    return exactjson::withUnsigned64(writer.object(), u"generation"_s, generation);
}

std::optional<GenerationLedger::State> GenerationLedger::State::decode(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parse(bytes), CodingOptions { DateStrategy::ReferenceSeconds });
        State state;
        state.schemaVersion = reader.integer(u"schemaVersion"_s);
        // Read from the raw bytes rather than through the reader, for the same exactness as in
        // encoded().
        const std::optional<quint64> generation = exactjson::unsigned64(bytes, u"generation"_s);
        if (!generation)
            return std::nullopt;
        state.generation = *generation;
        // A missing flag reads as no debt, whereas a missing generation makes the whole state
        // unreadable.
        state.cleanupDebt = reader.optionalBoolean(u"cleanupDebt"_s).value_or(false);
        if (state.schemaVersion != 1)
            return std::nullopt;
        return state;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

GenerationLedger::GenerationLedger(std::optional<UserDefaults> defaults, QString defaultsKey)
    : m_defaults(std::move(defaults))
    , m_defaultsKey(std::move(defaultsKey))
{ }

GenerationLedger::~GenerationLedger() = default;

quint64 LedgerStore::freshGeneration()
{
    // bounded() excludes its limit: 1 + [0, 2^63 - 1) covers 1 ... 2^63 - 1.
    return 1 + QRandomGenerator::system()->bounded(quint64(std::numeric_limits<qint64>::max()));
}

bool LedgerStore::writeVerified(UserDefaults &defaults, const QString &key, const QByteArray &bytes)
{
    defaults.setData(key, bytes);
    // Verified from the store: a store that cannot make the value durable, or that hands back
    // other bytes, has not kept the generation.
    if (!defaults.synchronize()) {
        qCWarning(Log::general, "event=generation_ledger_sync_failed key=%s", qUtf8Printable(key));
        return false;
    }
    if (defaults.data(key) != bytes) {
        qCWarning(Log::general, "event=generation_ledger_verify_failed key=%s", qUtf8Printable(key));
        return false;
    }
    return true;
}

quint64 GenerationLedger::freshGeneration()
{
    return LedgerStore::freshGeneration();
}

// Fills `state` only when the result is readable; otherwise it keeps the caller's defaults, and
// the caller has to draw a generation itself.
GenerationLedger::Stored GenerationLedger::readLocked(State &state) const
{
    if (!m_defaults) {
        if (!m_memory)
            return Stored::nothing;
        state = *m_memory;
        return Stored::readable;
    }
    if (!m_defaults->contains(m_defaultsKey))
        return Stored::nothing;
    // Something of another kind under the key is as unreadable as bad JSON: never overwritten.
    const std::optional<QByteArray> data = m_defaults->data(m_defaultsKey);
    const std::optional<State> decoded = data ? State::decode(*data) : std::nullopt;
    if (!decoded) {
        qCWarning(Log::general, "event=generation_ledger_unreadable key=%s", qUtf8Printable(m_defaultsKey));
        return Stored::unreadable;
    }
    state = *decoded;
    return Stored::readable;
}

bool GenerationLedger::persistLocked(const State &state)
{
    // Memory needs no read-back, so a ledger without a store always succeeds here.
    if (!m_defaults) {
        m_memory = state;
        return true;
    }
    const std::optional<QByteArray> bytes = state.encoded();
    if (!bytes)
        return false;
    return LedgerStore::writeVerified(*m_defaults, m_defaultsKey, *bytes);
}

std::optional<GenerationLedger::Snapshot> GenerationLedger::snapshot()
{
    const std::lock_guard guard(m_lock);
    State state;
    switch (readLocked(state)) {
    case Stored::unreadable:
        return std::nullopt;
    case Stored::readable:
        return Snapshot { state.generation, state.cleanupDebt };
    case Stored::nothing:
        break;
    }
    // The drawn number is handed out only once it is stored. Otherwise the next call could draw
    // another one, and rows written under the first would no longer match.
    state = State { 1, freshGeneration(), false };
    if (!persistLocked(state))
        return std::nullopt;
    return Snapshot { state.generation, state.cleanupDebt };
}

std::optional<quint64> GenerationLedger::retire()
{
    const std::lock_guard guard(m_lock);
    State state;
    switch (readLocked(state)) {
    case Stored::unreadable:
        // Retiring only has to make every stored row stale, and a fresh random generation does
        // that without knowing the old one. Refusing would make sign-out fail for good.
        qCWarning(Log::general, "event=generation_ledger_reset key=%s", qUtf8Printable(m_defaultsKey));
        state.generation = freshGeneration();
        break;
    case Stored::nothing:
        state.generation = freshGeneration();
        break;
    case Stored::readable:
        break;
    }
    // Adding 1 here would wrap to 0. A fresh draw is at most 2^63 - 1, so only a generation read
    // from the state can reach this limit.
    if (state.generation == std::numeric_limits<quint64>::max())
        return std::nullopt;
    // A stored 41 becomes 42 with the debt set: rows written under 41 stop matching, and 42 is the
    // number to write new rows under and to pass to markCleaned().
    const State next { 1, state.generation + 1, true };
    if (!persistLocked(next))
        return std::nullopt;
    return next.generation;
}

bool GenerationLedger::markCleaned(quint64 generation)
{
    const std::lock_guard guard(m_lock);
    State state;
    // A late cleanup must not clear the debt of a newer retire: once 42 has moved on to 43,
    // markCleaned(42) returns false and the debt stays.
    if (readLocked(state) != Stored::readable || state.generation != generation)
        return false;
    return persistLocked(State { 1, generation, false });
}

// key() is static, so it can be called before the base class is constructed.
GoogleGrantGenerationLedger::GoogleGrantGenerationLedger(UserDefaults defaults)
    : GenerationLedger(std::move(defaults), key())
{ }

QString GoogleGrantGenerationLedger::key()
{
    return u"google.grant-generation.v1"_s;
}

KestromSessionGenerationLedger::KestromSessionGenerationLedger(std::optional<UserDefaults> defaults)
    : GenerationLedger(std::move(defaults), key())
{ }

QString KestromSessionGenerationLedger::key()
{
    return u"kestrom.session-generation.v1"_s;
}

} // namespace velmora
