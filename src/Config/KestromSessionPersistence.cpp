/*
 * Saves the account session as a keychain row stamped with a ledger generation, and loads it only
 * while that generation is current. save() takes the generation from its caller, while read()
 * compares the row with the ledger's own snapshot. Both update the storage flag.
 */
#include "KestromSessionPersistence.h"

#include "Config/Log.h"
#include "Models/Coding/ExactJson.h"
#include "Platform/Keychain/KeychainStore.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Shared by save() and read(), so that dates are decoded by the strategy they were written with.
const CodingOptions plainEncoder { DateStrategy::ReferenceSeconds };

} // namespace

KestromSessionPersistence::KestromSessionPersistence(std::optional<UserDefaults> ledgerDefaults, bool storageAvailable)
    : m_storageAvailable(storageAvailable)
    , m_ledger(std::move(ledgerDefaults))
{ }

QString KestromSessionPersistence::rowKey()
{
    return u"kestrom.session"_s;
}

bool KestromSessionPersistence::save(const KestromSession &session, KeychainStore &store, quint64 generation)
{
    json::Writer writer(plainEncoder);
    writer.set(u"schemaVersion"_s, 1).set(u"session"_s, QJsonValue(session.toJson(plainEncoder)));
    const std::optional<QByteArray> bytes = exactjson::withUnsigned64(writer.object(), u"generation"_s, generation);
    const bool stored = bytes && store.set(*bytes, rowKey());
    // A failed encoding marks storage unavailable just as a refused keychain write does.
    setStorageAvailable(stored);
    return stored;
}

KestromSessionLoadResult KestromSessionPersistence::load(KeychainStore &store)
{
    KestromSessionLoadResult result = read(store);
    // Signed out also proves that storage answered; an unavailable result leaves the flag as it
    // was.
    if (result.kind != KestromSessionLoadResult::unavailable)
        setStorageAvailable(true);
    return result;
}

KestromSessionLoadResult KestromSessionPersistence::read(KeychainStore &store)
{
    const KeychainReadResult row = store.read(rowKey());
    if (row.isFailed())
        return KestromSessionLoadResult::makeUnavailable();
    if (row.isNotFound())
        return KestromSessionLoadResult::makeSignedOut();

    std::optional<quint64> generation;
    KestromSession session;
    try {
        const json::Reader reader(json::parse(row.data), plainEncoder);
        if (reader.integer(u"schemaVersion"_s) != 1)
            return KestromSessionLoadResult::makeSignedOut();
        generation = exactjson::unsigned64(row.data, u"generation"_s);
        session = reader.value(u"session"_s, &KestromSession::fromJson);
    } catch (const DecodingError &) {
        qCWarning(Log::general, "event=session_row_undecodable");
        return KestromSessionLoadResult::makeSignedOut();
    }
    // Decoding comes first: an undecodable row is signed out even when the ledger is unreadable.
    const std::optional<GenerationLedger::Snapshot> ledger = m_ledger.snapshot();
    if (!ledger)
        return KestromSessionLoadResult::makeUnavailable();
    // A row under 41 reads as signed out once the ledger is at 42. The same goes for a row without
    // a generation, or one whose ledger has just drawn its first random number.
    if (!generation || *generation != ledger->generation)
        return KestromSessionLoadResult::makeSignedOut();
    return KestromSessionLoadResult::makeSession(std::move(session));
}

} // namespace velmora
