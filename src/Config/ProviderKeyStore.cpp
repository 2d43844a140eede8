/*
 * Keeps an in-memory cache of provider API keys in step with the system keyring. `load` fills the
 * cache from a worker, while `save` and `remove` send their keyring call to that same worker and
 * touch the cache only after it reports success. `key` and `state` answer from the cache alone,
 * under its lock. Once `followKeyring` is connected, a change in the keyring's lock runs `load`
 * again as long as a row is unreadable. Both places that write the cache raise `changed` after
 * letting go of the lock.
 */
#include "Config/ProviderKeyStore.h"

#include "Config/Log.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/KeyringLockWatch.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/PlatformWording.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

namespace providerkeystore_detail {

// Works on its own copy of the text. The empty check matters because `text[0]` on an empty string
// is out of range.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// What the user reads when the keyring refuses a save or a removal; never the key.
QString refusal(std::int32_t status, bool saving)
{
    const QString keyring = PlatformWording::keyring();
    // Locked and missing keyrings get their own wording because the user can act on them; any
    // other status falls through to the general message at the end.
    if (status == KeychainStatus::interactionNotAllowed) {
        return saving ? capitalised(keyring) + u" is locked, so the key was not saved. Unlock it and save again."_s
                      : capitalised(keyring) + u" is locked, so the key was not removed. Unlock it and try again."_s;
    }
    if (status == KeychainStatus::notAvailable) {
        return saving
            ? u"No keyring is available, so the key was not saved. API keys are kept only in "_s + keyring + u"."_s
            : u"No keyring is available, so the key was not removed."_s;
    }
    return saving ? u"The key could not be saved in "_s + keyring + u"."_s
                  : u"The key could not be removed from "_s + keyring + u"."_s;
}

// Null means that no replacement is set. The pointer is atomic because `shared` may run on worker
// threads, and it does not own the store.
std::atomic<ProviderKeyStore *> &replacement()
{
    static std::atomic<ProviderKeyStore *> store { nullptr };
    return store;
}

} // namespace providerkeystore_detail

QList<ProviderKeySlot> ProviderKeySlot::modelProviders()
{
    QList<ProviderKeySlot> slots;
    for (const LLMProvider provider : LLMProvider::allCases()) {
        // The lmStudio provider gets no slot, so `all`, and with it `load`, touches no keyring row
        // for it.
        if (provider != LLMProvider::lmStudio)
            slots.append(of(provider));
    }
    return slots;
}

QList<ProviderKeySlot> ProviderKeySlot::all()
{
    QList<ProviderKeySlot> slots = modelProviders();
    slots.append(assemblyAI());
    return slots;
}

// Serves both as the keyring row and as the cache's hash key. Changing either string would leave
// keys already saved under the old row unfound.
QString ProviderKeySlot::account() const
{
    return provider ? u"llm.apiKey."_s + provider->rawValue() : u"assemblyAI.apiKey"_s;
}

QString ProviderKeySlot::displayName() const
{
    return provider ? provider->displayName() : u"AssemblyAI"_s;
}

ProviderKeyStore::ProviderKeyStore(std::shared_ptr<KeychainStore> keychain, QObject *parent)
    : QObject(parent)
    , m_keychain(std::move(keychain))
    , m_worker(std::make_shared<SerialExecutor>(u"velmora.provider-keys"_s))
{ }

// Defaulted here, where TaskScope is complete: the header only forward-declares it, and the
// unique_ptr needs the full type to delete it.
ProviderKeyStore::~ProviderKeyStore() = default;

// Looks for a replacement at each call, so a swap reaches callers that kept no reference. The
// no-op deleter lets the shared_ptr point at the system keychain singleton without owning it.
ProviderKeyStore &ProviderKeyStore::shared()
{
    if (ProviderKeyStore *store = providerkeystore_detail::replacement().load())
        return *store;
    // Never destroyed: model clients on worker threads may read it while the process exits.
    static auto *store
        = new ProviderKeyStore(std::shared_ptr<KeychainStore>(&SystemKeychain::shared(), [](KeychainStore *) {}));
    return *store;
}

// Takes no ownership: the given store must stay alive for as long as `shared` can return it.
void ProviderKeyStore::replaceSharedForTesting(ProviderKeyStore *store)
{
    providerkeystore_detail::replacement().store(store);
}

// `shared` is resolved inside the lambda, not when it is made, so a function kept by a client
// follows later saves, removals and replacements.
std::function<QString()> ProviderKeyStore::sharedKeySource(const ProviderKeySlot &slot)
{
    return [slot] { return shared().key(slot); };
}

// The first failed check decides the message, and exactly one of the two fields comes back filled.
// `save` detects a refusal by a non-empty error, so a new check must carry text.
ProviderKeyStore::Validated ProviderKeyStore::validated(const QString &typed)
{
    const QString key = typed.trimmed();
    if (key.isEmpty())
        return { {}, u"Enter a key to save."_s };
    // Counts code points, not UTF-16 units: 512 characters outside the basic plane pass, although
    // `size()` on the QString would say 1024.
    if (key.toUcs4().size() > maximumKeyLength)
        return { {}, u"An API key can be at most %1 characters long."_s.arg(maximumKeyLength) };
    // Both flags are gathered before either is reported, so a key with a space and a control
    // character gets the space message. A tab or line break counts as a space, as `isSpace` is
    // asked first.
    bool space = false;
    bool control = false;
    for (const char32_t scalar : key.toUcs4()) {
        if (QChar::isSpace(scalar))
            space = true;
        else if (const auto category = QChar::category(scalar);
                 category == QChar::Other_Control || category == QChar::Other_Format)
            control = true;
    }
    if (space)
        return { {}, u"An API key has no spaces or line breaks inside it."_s };
    if (control)
        return { {}, u"An API key cannot contain control characters."_s };
    return { key, {} };
}

QCoro::Task<void> ProviderKeyStore::load(TaskContext context)
{
    // The worker's lambda holds its own reference to the keychain and so does not reach through
    // `this`.
    const auto keychain = m_keychain;
    const QHash<QString, Entry> read
        = co_await async::runOn(*m_worker, context, [keychain](TaskContext) -> QCoro::Task<QHash<QString, Entry>> {
              QHash<QString, Entry> entries;
              int unreadable = 0;
              for (const ProviderKeySlot &slot : ProviderKeySlot::all()) {
                  const KeychainReadResult result = keychain->read(slot.account());
                  Entry entry;
                  if (result.isFound()) {
                      entry.key = QString::fromUtf8(result.data);
                      // An existing but empty row counts as absent, which keeps the rule that a
                      // saved state comes with a non-empty key.
                      entry.state = entry.key.isEmpty() ? ProviderKeyState::absent : ProviderKeyState::saved;
                  } else {
                      // The two states must stay apart: only an unreadable row makes
                      // `followKeyring` read again.
                      entry.state = result.isNotFound() ? ProviderKeyState::absent : ProviderKeyState::unreadable;
                      unreadable += result.isFailed() ? 1 : 0;
                  }
                  entries.insert(slot.account(), entry);
              }
              if (unreadable > 0)
                  qCWarning(Log::general, "event=provider_keys_unreadable count=%d", unreadable);
              co_return entries;
          });
    // A save or removal that ran before this read finished is newer than what the read saw; a
    // row an earlier read could not reach is not.
    m_cache.withLock([&](QHash<QString, Entry> &cache) {
        // If a key was saved meanwhile, the held state is saved and a read of absent is dropped.
        // If the held state is unreadable and the read found a key, the key goes in.
        for (auto it = read.cbegin(); it != read.cend(); ++it) {
            const auto held = cache.constFind(it.key());
            if (held == cache.constEnd() || held->state == ProviderKeyState::unknown
                || held->state == ProviderKeyState::unreadable)
                cache.insert(it.key(), it.value());
        }
    });
    // Set before the signal, so a slot that asks `isLoaded` already gets true.
    m_loaded.store(true);
    Q_EMIT changed();
}

bool ProviderKeyStore::isLoaded() const
{
    return m_loaded.load();
}

void ProviderKeyStore::followKeyring(KeyringLockWatch &watch)
{
    // The scope doubles as the mark that a watch is being followed; a second call does nothing,
    // even with another watch.
    if (m_rereads)
        return;
    m_rereads = std::make_unique<TaskScope>();
    connect(&watch, &KeyringLockWatch::changed, this, [this] {
        const bool heldBack = m_cache.withLock([](const QHash<QString, Entry> &cache) {
            for (const Entry &entry : cache)
                if (entry.state == ProviderKeyState::unreadable)
                    return true;
            return false;
        });
        if (!heldBack)
            return;
        // One read at a time; changes during it ask for one more after it.
        if (m_rereading) {
            m_rereadAgain = true;
            return;
        }
        m_rereading = true;
        m_rereads->spawn([this](TaskContext context) -> QCoro::Task<void> {
            // The flag is cleared before each read, so three changes during one read lead to one
            // further read, not three.
            do {
                m_rereadAgain = false;
                co_await load(context);
            } while (m_rereadAgain && !context.isCancelled());
            m_rereading = false;
        });
    });
}

ProviderKeyState ProviderKeyStore::state(const ProviderKeySlot &slot) const
{
    // A row that was never inserted yields a default Entry: unknown, with an empty key.
    return m_cache.withLock([&](const QHash<QString, Entry> &cache) { return cache.value(slot.account()).state; });
}

QString ProviderKeyStore::key(const ProviderKeySlot &slot) const
{
    return m_cache.withLock([&](const QHash<QString, Entry> &cache) { return cache.value(slot.account()).key; });
}

void ProviderKeyStore::setEntry(const ProviderKeySlot &slot, Entry entry)
{
    // The lock is released before the signal, so a slot may call `key` or `state` directly.
    m_cache.withLock([&](QHash<QString, Entry> &cache) { cache.insert(slot.account(), std::move(entry)); });
    Q_EMIT changed();
}

// The slot and the text are taken by value because the coroutine still needs them after it
// suspends, when the caller's arguments may be gone.
QCoro::Task<ProviderKeyChange> ProviderKeyStore::save(TaskContext context, ProviderKeySlot slot, QString typed)
{
    const Validated checked = validated(typed);
    if (!checked.error.isEmpty())
        co_return ProviderKeyChange { false, checked.error };
    const auto keychain = m_keychain;
    const QString account = slot.account();
    const QByteArray bytes = checked.key.toUtf8();
    const std::int32_t status = co_await async::runOn(
        *m_worker, context, [keychain, account, bytes](TaskContext) -> QCoro::Task<std::int32_t> {
            co_return keychain->setReportingStatus(bytes, account);
        });
    if (status != KeychainStatus::success) {
        qCWarning(Log::general, "event=provider_key_save_refused provider=%s reason=\"%s\"",
            qUtf8Printable(slot.displayName()), KeychainStatus::meaning(status));
        co_return ProviderKeyChange { false, providerkeystore_detail::refusal(status, true) };
    }
    setEntry(slot, { ProviderKeyState::saved, checked.key });
    co_return ProviderKeyChange { true, u"Saved"_s };
}

QCoro::Task<ProviderKeyChange> ProviderKeyStore::remove(TaskContext context, ProviderKeySlot slot)
{
    const auto keychain = m_keychain;
    const QString account = slot.account();
    const std::int32_t status
        = co_await async::runOn(*m_worker, context, [keychain, account](TaskContext) -> QCoro::Task<std::int32_t> {
              co_return keychain->removeReportingStatus(account);
          });
    if (status != KeychainStatus::success) {
        qCWarning(Log::general, "event=provider_key_remove_refused provider=%s reason=\"%s\"",
            qUtf8Printable(slot.displayName()), KeychainStatus::meaning(status));
        co_return ProviderKeyChange { false, providerkeystore_detail::refusal(status, false) };
    }
    // Stores an absent entry instead of erasing the row. An erased row would read as unknown, and
    // a `load` still under way could then put the removed key back.
    setEntry(slot, { ProviderKeyState::absent, {} });
    co_return ProviderKeyChange { true, u"Removed"_s };
}

} // namespace velmora
