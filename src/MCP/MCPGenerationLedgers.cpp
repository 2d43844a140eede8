/*
 * Tracks credential generations in two ledgers, one for storage namespaces, of which at most one
 * is active, and one for pairs of owner and provider. Operations that change something take the
 * lock, load the whole state into a local copy, edit that copy and persist it whole, so an
 * operation refused before the write leaves the ledger as it was. The helpers at the top hide
 * where the state lives: with a store it is encoded as JSON under one key, without one it is kept
 * in m_ephemeral. Advancing a generation and noting the old one as cleanup work go into the same
 * write, so neither is recorded without the other.
 */
#include "MCPGenerationLedgers.h"

#include "Config/GenerationLedger.h"
#include "Config/Log.h"
#include "Models/Coding/ExactJson.h"
#include "Models/Coding/JsonCoding.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The ceiling checked before adding one: unsigned arithmetic would wrap to 0 here and hand out
// generations that were already used.
constexpr quint64 largestGeneration = std::numeric_limits<quint64>::max();

using Generations = QList<std::pair<QString, quint64>>;

// A linear search that returns the first match. None means the key has no entry, which is
// different from a stored generation of 0.
std::optional<quint64> generationOf(const Generations &generations, const QString &key)
{
    for (const auto &[name, value] : generations) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// Replaces the value in place when the key exists, so a key set through here keeps one entry and
// its position in the list.
void setGeneration(Generations &generations, const QString &key, quint64 value)
{
    for (auto &[name, current] : generations) {
        if (name == key) {
            current = value;
            return;
        }
    }
    generations.append({ key, value });
}

// A stored state: none when nothing is stored, the state, or unreadable (left untouched).
enum class Loaded { nothing, readable, unreadable };

// Fills `state` only when the result is readable. For nothing or unreadable it stays as the caller
// made it, so callers that pass a default State and accept nothing start from an empty ledger.
template<typename State>
Loaded load(const std::optional<UserDefaults> &defaults, const QString &key, const State &ephemeral, State &state)
{
    if (!defaults) {
        state = ephemeral;
        return Loaded::readable;
    }
    if (!defaults->contains(key))
        return Loaded::nothing;
    const std::optional<QByteArray> data = defaults->data(key);
    // A key that is present but yields no bytes counts as unreadable, not as nothing; otherwise
    // the next persist would replace it with a nearly empty state.
    const std::optional<State> decoded = data ? State::decode(*data) : std::nullopt;
    if (!decoded) {
        qCWarning(Log::general, "event=mcp_generation_ledger_unreadable key=%s", qUtf8Printable(key));
        return Loaded::unreadable;
    }
    state = *decoded;
    return Loaded::readable;
}

// Replaces the whole state, so it must be given one that came from load under the same lock. In
// memory it cannot fail; with a store it returns false when encoding gives no bytes or the
// verified write does not succeed.
template<typename State>
bool persist(std::optional<UserDefaults> &defaults, const QString &key, State &ephemeral, const State &state)
{
    if (!defaults) {
        ephemeral = state;
        return true;
    }
    const std::optional<QByteArray> bytes = state.encoded();
    return bytes && LedgerStore::writeVerified(*defaults, key, *bytes);
}

// The first generation of a key without an entry. In memory each key starts at 0; with a store the
// number comes from LedgerStore, so callers must not assume it is 0.
quint64 freshGeneration(const std::optional<UserDefaults> &defaults)
{
    return defaults ? LedgerStore::freshGeneration() : 0;
}

bool schemaIsCurrent(const json::Reader &reader)
{
    return reader.integer(u"schemaVersion"_s) == 1;
}

} // namespace

std::optional<QByteArray> MCPTokenGenerationLedger::State::encoded() const
{
    json::Writer writer(CodingOptions { DateStrategy::ReferenceSeconds });
    writer.set(u"schemaVersion"_s, 1).setOptional(u"activeNamespace"_s, activeNamespace);
    exactjson::Unsigned64Entries retired;
    for (const RetiredGeneration &generation : retiredGenerations)
        retired.append({ generation.ns, generation.value });
    // The 64-bit numbers are added by exactjson and not through QJsonObject, because QJsonValue
    // has no unsigned 64-bit form and could not hold the upper half of the range exactly.
    return exactjson::withUnsigned64Fields(writer.object(),
        { { u"generations"_s, generations },
            { u"retiredGenerations"_s, retired, exactjson::Unsigned64Field::Shape::records, u"namespace"_s,
                u"value"_s } });
}

std::optional<MCPTokenGenerationLedger::State> MCPTokenGenerationLedger::State::decode(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parse(bytes), CodingOptions { DateStrategy::ReferenceSeconds });
        if (!schemaIsCurrent(reader))
            return std::nullopt;
        State state;
        state.activeNamespace = reader.optionalString(u"activeNamespace"_s);
        // Read from the raw bytes and not from the parsed reader, for the same exactness that
        // encoded() keeps.
        const std::optional<exactjson::Unsigned64Entries> generations
            = exactjson::unsigned64Map(bytes, u"generations"_s);
        // Without the generations the whole state is refused: an empty list would make known
        // namespaces look new and give them fresh numbers.
        if (!generations)
            return std::nullopt;
        state.generations = *generations;
        const std::optional<exactjson::Unsigned64Entries> retired
            = exactjson::unsigned64Records(bytes, u"retiredGenerations"_s, u"namespace"_s, u"value"_s);
        for (const auto &[ns, value] : retired.value_or(exactjson::Unsigned64Entries {}))
            state.retiredGenerations.append({ ns, value });
        return state;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

MCPTokenGenerationLedger::MCPTokenGenerationLedger(std::optional<UserDefaults> defaults, QString key)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
{ }

MCPTokenGenerationLedger &MCPTokenGenerationLedger::shared()
{
    static MCPTokenGenerationLedger ledger(UserDefaults::standard());
    return ledger;
}

std::optional<MCPTokenGenerationLedger::Activation> MCPTokenGenerationLedger::activate(
    const MCPTokenAccountScope &scope)
{
    // Takes no lock itself: the private overload does, and a std::mutex must not be locked twice
    // by one thread.
    return activate(scope, false);
}

std::optional<MCPTokenGenerationLedger::Activation> MCPTokenGenerationLedger::activateUnlessAnotherIsActive(
    const MCPTokenAccountScope &scope)
{
    return activate(scope, true);
}

// Handles four cases in order: the same namespace again, a switch from one to another or to none,
// nothing active and none asked for, and a first activation. In memory, activating A gives
// generation 0; B then gives 0 and retires A at 0, leaving A at 1; going back to A gives 1 and
// retires B at 0.
std::optional<MCPTokenGenerationLedger::Activation> MCPTokenGenerationLedger::activate(
    const MCPTokenAccountScope &scope, bool unlessAnotherIsActive)
{
    const std::optional<QString> next = scope.storageNamespace();
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) == Loaded::unreadable)
        return std::nullopt;
    // A scope without a namespace also differs from an active one, so this variant never
    // deactivates the current namespace.
    if (unlessAnotherIsActive && state.activeNamespace && state.activeNamespace != next)
        return std::nullopt;
    // Changes only the local state; a number created here counts once persist has succeeded.
    const auto ensureGeneration = [&](const QString &ns) {
        if (const std::optional<quint64> known = generationOf(state.generations, ns))
            return *known;
        const quint64 fresh = freshGeneration(m_defaults);
        setGeneration(state.generations, ns, fresh);
        return fresh;
    };

    // Re-activating the current namespace retires nothing, and writes only if its generation is
    // missing from the list.
    if (state.activeNamespace && state.activeNamespace == next) {
        if (const std::optional<quint64> known = generationOf(state.generations, *next))
            return Activation { known, std::nullopt };
        const quint64 generation = ensureGeneration(*next);
        if (!persist(m_defaults, m_key, m_ephemeral, state))
            return std::nullopt;
        return Activation { generation, std::nullopt };
    }

    if (state.activeNamespace) {
        // Another scope takes over: the previous account's rows can no longer be found.
        const QString previous = *state.activeNamespace;
        const quint64 old = ensureGeneration(previous);
        if (old == largestGeneration)
            return std::nullopt;
        // The previous namespace moves on now and not when it returns, so a later activation of it
        // finds a number above the retired one.
        setGeneration(state.generations, previous, old + 1);
        const RetiredGeneration retired { previous, old };
        if (!state.retiredGenerations.contains(retired))
            state.retiredGenerations.append(retired);
        state.activeNamespace = next;
        // Without a next namespace the switch still retires the previous one and returns an
        // Activation that has no generation.
        const std::optional<quint64> generation = next ? std::optional(ensureGeneration(*next)) : std::nullopt;
        if (!persist(m_defaults, m_key, m_ephemeral, state))
            return std::nullopt;
        return Activation { generation, retired };
    }

    // Nothing was active and nothing becomes active. This is a success with both fields empty, not
    // the none that signals failure, and it writes nothing.
    if (!next)
        return Activation {};
    state.activeNamespace = next;
    const quint64 generation = ensureGeneration(*next);
    if (!persist(m_defaults, m_key, m_ephemeral, state))
        return std::nullopt;
    return Activation { generation, std::nullopt };
}

// Matches on namespace and value together, so other retired generations of that namespace stay
// listed. Clearing one that is not listed still rewrites the state and returns true if that
// succeeds.
bool MCPTokenGenerationLedger::markRetiredGenerationCleared(const RetiredGeneration &retired)
{
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) == Loaded::unreadable)
        return false;
    state.retiredGenerations.removeAll(retired);
    return persist(m_defaults, m_key, m_ephemeral, state);
}

QList<MCPTokenGenerationLedger::RetiredGeneration> MCPTokenGenerationLedger::retiredGenerations()
{
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) != Loaded::readable)
        return {};
    return state.retiredGenerations;
}

std::optional<QByteArray> MCPProviderGenerationLedger::State::encoded() const
{
    json::Writer writer(CodingOptions { DateStrategy::ReferenceSeconds });
    QJsonArray debt;
    for (const RetiredCredential &credential : cleanupDebt)
        debt.append(QJsonObject { { u"account"_s, credential.account } });
    writer.set(u"schemaVersion"_s, 1).set(u"cleanupDebt"_s, QJsonValue(debt));
    return exactjson::withUnsigned64Fields(writer.object(), { { u"generations"_s, generations } });
}

std::optional<MCPProviderGenerationLedger::State> MCPProviderGenerationLedger::State::decode(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parse(bytes), CodingOptions { DateStrategy::ReferenceSeconds });
        if (!schemaIsCurrent(reader))
            return std::nullopt;
        State state;
        const std::optional<exactjson::Unsigned64Entries> generations
            = exactjson::unsigned64Map(bytes, u"generations"_s);
        if (!generations)
            return std::nullopt;
        state.generations = *generations;
        // A DecodingError raised for a single entry reaches the catch below and rejects the whole
        // state, so cleanup work is not silently dropped.
        const auto debt = reader.optionalArray(
            u"cleanupDebt"_s, [](const QJsonValue &value, const CodingOptions &options, const QString &path) {
                return RetiredCredential { json::Reader(value, options, path).string(u"account"_s) };
            });
        if (debt)
            state.cleanupDebt = json::toList(*debt);
        return state;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

MCPProviderGenerationLedger::MCPProviderGenerationLedger(std::optional<UserDefaults> defaults, QString key)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
{ }

MCPProviderGenerationLedger &MCPProviderGenerationLedger::shared()
{
    static MCPProviderGenerationLedger ledger(UserDefaults::standard());
    return ledger;
}

// Joins the two parts with a bar: owner `a1` and provider `notion` give `a1|notion`.
QString MCPProviderGenerationLedger::providerKey(const QString &ownerNamespace, const QString &providerID)
{
    return ownerNamespace + u'|' + providerID;
}

std::optional<quint64> MCPProviderGenerationLedger::generation(const QString &ownerNamespace, const QString &providerID)
{
    const QString key = providerKey(ownerNamespace, providerID);
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) == Loaded::unreadable)
        return std::nullopt;
    if (const std::optional<quint64> known = generationOf(state.generations, key))
        return known;
    // The first request for a key is also a write: the number must be stored before it is handed
    // out, or the next call could return another one.
    const quint64 fresh = freshGeneration(m_defaults);
    setGeneration(state.generations, key, fresh);
    if (!persist(m_defaults, m_key, m_ephemeral, state))
        return std::nullopt;
    return fresh;
}

std::optional<MCPProviderGenerationLedger::Retirement> MCPProviderGenerationLedger::retire(
    const QString &ownerNamespace, const QString &providerID, const QString &retiredAccount,
    std::optional<quint64> ifGenerationIs)
{
    const QString key = providerKey(ownerNamespace, providerID);
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) == Loaded::unreadable)
        return std::nullopt;
    // A key without an entry is retired from a fresh generation. In memory that is 0, so the first
    // retire stores 1 and returns 0 as retired and 1 as active; a given `ifGenerationIs` is
    // compared with that same value.
    const quint64 current = generationOf(state.generations, key).value_or(freshGeneration(m_defaults));
    // A newer credential has already replaced the one the caller means.
    if (ifGenerationIs && *ifGenerationIs != current)
        return std::nullopt;
    if (current == largestGeneration)
        return std::nullopt;
    setGeneration(state.generations, key, current + 1);
    const RetiredCredential retired { retiredAccount };
    // An account already awaiting cleanup is not listed twice, but the generation advances all the
    // same.
    if (!state.cleanupDebt.contains(retired))
        state.cleanupDebt.append(retired);
    if (!persist(m_defaults, m_key, m_ephemeral, state))
        return std::nullopt;
    return Retirement { current, current + 1, retired };
}

bool MCPProviderGenerationLedger::markCleared(const RetiredCredential &credential)
{
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) == Loaded::unreadable)
        return false;
    // Removes by account alone, since a RetiredCredential carries no generation.
    state.cleanupDebt.removeAll(credential);
    return persist(m_defaults, m_key, m_ephemeral, state);
}

QList<MCPProviderGenerationLedger::RetiredCredential> MCPProviderGenerationLedger::cleanupDebt()
{
    const std::lock_guard guard(m_lock);
    State state;
    if (load(m_defaults, m_key, m_ephemeral, state) != Loaded::readable)
        return {};
    return state.cleanupDebt;
}

} // namespace velmora
