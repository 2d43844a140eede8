// The user's API keys in the real keyring of scripts/test (the keyring tests skip without a
// Secret Service), their cache, and the check of a typed key.
#include "Config/ProviderKeyStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Keychain/KeyringLockWatch.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/CapturedLog.h"
#include "support/RealKeyringTest.h"
#include "support/RunAsync.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const ProviderKeySlot openAISlot = ProviderKeySlot::of(LLMProvider::openAI);
const ProviderKeySlot deepSeekSlot = ProviderKeySlot::of(LLMProvider::deepSeek);

// Puts a store in place of the app's one for a test's length.
class SharedStoreOverride
{
public:
    // Hands over a bare pointer, so the store must outlive this object. Declaring the store first
    // ensures that, since locals are destroyed in reverse order.
    explicit SharedStoreOverride(ProviderKeyStore &store) { ProviderKeyStore::replaceSharedForTesting(&store); }
    // Resets to null, not to an earlier override, so two of these must not be alive at once.
    ~SharedStoreOverride() { ProviderKeyStore::replaceSharedForTesting(nullptr); }
    // A copy would end the override when it was destroyed, while the original was still in scope.
    SharedStoreOverride(const SharedStoreOverride &) = delete;
    SharedStoreOverride &operator=(const SharedStoreOverride &) = delete;
};

// Each case expects either a key or an error and leaves the other empty. The accepted key is the
// trimmed text: spaces, tabs and line breaks around it go, while any inside it are refused.
TEST(ProviderKeyValidation, trimsOuterSpaceAndRefusesWhatNoKeyHolds)
{
    struct Case
    {
        const char *name;
        QString typed;
        QString key; // empty when refused
        QString error;
    };
    // Built from the limit itself, so this is the longest key that passes; one more character,
    // 513, is refused.
    const QString longest(ProviderKeyStore::maximumKeyLength, u'k');
    const Case cases[] = {
        { "outer space and line breaks trimmed", u"  \tsk-abc123\n"_s, u"sk-abc123"_s, {} },
        { "512 characters", longest, longest, {} },
        { "513 characters", longest + u"k"_s, {}, u"An API key can be at most 512 characters long."_s },
        { "empty", QString(), {}, u"Enter a key to save."_s },
        { "only white space", u" \n "_s, {}, u"Enter a key to save."_s },
        { "inner space", u"sk-abc 123"_s, {}, u"An API key has no spaces or line breaks inside it."_s },
        { "inner line break", u"sk-abc\n123"_s, {}, u"An API key has no spaces or line breaks inside it."_s },
        { "inner no-break space", u"sk-abc\u00A0123"_s, {}, u"An API key has no spaces or line breaks inside it."_s },
        { "control character", u"sk-abc\u0001123"_s, {}, u"An API key cannot contain control characters."_s },
        { "delete character", u"sk-abc\u007F"_s, {}, u"An API key cannot contain control characters."_s },
        { "zero-width space", u"sk-\u200Babc"_s, {}, u"An API key cannot contain control characters."_s },
    };
    for (const Case &c : cases) {
        const ProviderKeyStore::Validated checked = ProviderKeyStore::validated(c.typed);
        EXPECT_EQ(checked.key, c.key) << c.name;
        EXPECT_EQ(checked.error, c.error) << c.name;
        // The emptiness test is needed because every string contains the empty string. Without it
        // the "empty" and "only white space" cases would fail here.
        EXPECT_FALSE(checked.error.contains(c.typed.trimmed()) && !c.typed.trimmed().isEmpty())
            << c.name << ": a message never repeats the key";
    }
}

TEST(ProviderKeySlots, rowsAreNamedByProviderRawValue)
{
    QStringList accounts;
    for (const ProviderKeySlot &slot : ProviderKeySlot::all())
        accounts.append(slot.account());
    // The list pins both names and order. The account name is how a saved row is found again, so a
    // changed name would leave existing keys unread. AssemblyAI does not follow the "llm.apiKey."
    // pattern.
    EXPECT_EQ(accounts,
        (QStringList { u"llm.apiKey.openAI"_s, u"llm.apiKey.anthropic"_s, u"llm.apiKey.google"_s,
            u"llm.apiKey.deepSeek"_s, u"llm.apiKey.qwen"_s, u"llm.apiKey.zhipu"_s, u"llm.apiKey.moonshot"_s,
            u"assemblyAI.apiKey"_s }));
}

TEST(ProviderKeyStoreCache, aRefusedSaveChangesNothingAndSavedKeysReachTheProviders)
{
    // Held by the test as well as by the store, so that failures can be injected and rows
    // inspected behind the store's back.
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    ProviderKeyStore keys(keychain);
    // Needed for the LLMProvider and LLMCatalog calls below, which take no key store and look at
    // the shared one.
    const SharedStoreOverride shared(keys);
    UserDefaults defaults = UserDefaults::inMemory();
    // Before a load the cache cannot tell a missing key from one not yet read, so the state is
    // unknown; only the load turns it into absent.
    EXPECT_EQ(keys.state(openAISlot), ProviderKeyState::unknown);
    runAsync(keys.load(TaskContext()));
    EXPECT_TRUE(keys.isLoaded());
    EXPECT_EQ(keys.state(openAISlot), ProviderKeyState::absent);
    EXPECT_FALSE(LLMProvider(LLMProvider::deepSeek).hasDirectKey(defaults));
    EXPECT_FALSE(LLMProvider(LLMProvider::openAI).isConfigured(false, defaults));

    // No keyring: refused with the reason, nothing stored anywhere.
    keychain->failOperation(InMemoryKeychainStore::Operation::set, KeychainStatus::notAvailable);
    const ProviderKeyChange refused = runAsync(keys.save(TaskContext(), deepSeekSlot, u"sk-refused"_s));
    EXPECT_FALSE(refused.done);
    EXPECT_EQ(refused.message,
        u"No keyring is available, so the key was not saved. API keys are kept only in the keyring."_s);
    // The refused key must not linger in the cache either, or it would work until the next start
    // and then vanish.
    EXPECT_FALSE(keys.hasKey(deepSeekSlot));
    EXPECT_TRUE(keychain->rows().isEmpty());
    // Otherwise the injected failure could also refuse the saves that follow.
    keychain->clearFailures();

    // A saved key is what each provider's key source gives from the next call on.
    const auto dialect = LLMProvider(LLMProvider::deepSeek).openAIDialect(defaults);
    // The dialect is obtained while no key is saved. That its key() later gives "sk-deep", and
    // after the removal an empty string, shows that it looks the key up at each call and keeps no
    // copy.
    ASSERT_TRUE(dialect);
    EXPECT_TRUE(runAsync(keys.save(TaskContext(), deepSeekSlot, u" sk-deep "_s)).done);
    EXPECT_TRUE(runAsync(keys.save(TaskContext(), openAISlot, u"sk-open"_s)).done);
    EXPECT_EQ(dialect->key(), u"sk-deep"_s);
    // The row holds the trimmed key: " sk-deep " was typed, "sk-deep" is stored.
    EXPECT_EQ(keychain->row(u"llm.apiKey.deepSeek"_s), QByteArray("sk-deep"));
    EXPECT_TRUE(LLMProvider(LLMProvider::deepSeek).hasDirectKey(defaults));
    EXPECT_TRUE(LLMProvider(LLMProvider::openAI).hasDirectKey(defaults));
    EXPECT_FALSE(LLMProvider(LLMProvider::qwen).hasDirectKey(defaults));
    const QList<LLMProvider> configured = LLMCatalog::configuredProviders(false, defaults);
    // OpenAI comes first although DeepSeek was saved first, so the order does not follow the order
    // of saving.
    EXPECT_EQ(configured, (QList<LLMProvider> { LLMProvider::openAI, LLMProvider::deepSeek }));

    EXPECT_TRUE(runAsync(keys.remove(TaskContext(), deepSeekSlot)).done);
    EXPECT_EQ(dialect->key(), QString());
    EXPECT_FALSE(LLMProvider(LLMProvider::deepSeek).hasDirectKey(defaults));
}

class ProviderKeyStoreKeyring : public RealKeyringTest
{
};

TEST_F(ProviderKeyStoreKeyring, aSavedKeyIsReadBackByAFreshCacheUntilRemoved)
{
    {
        // The inner scope destroys this store and its cache, so what is read afterwards can come
        // only from the keyring.
        ProviderKeyStore keys(keychain);
        runAsync(keys.load(TaskContext()));
        const ProviderKeyChange saved = runAsync(keys.save(TaskContext(), openAISlot, u"  sk-live-1  "_s));
        EXPECT_TRUE(saved.done) << saved.message.toStdString();
        EXPECT_TRUE(runAsync(keys.save(TaskContext(), ProviderKeySlot::assemblyAI(), u"aai-2"_s)).done);
        // A second save replaces the key in its one row.
        EXPECT_TRUE(runAsync(keys.save(TaskContext(), openAISlot, u"sk-live-2"_s)).done);
        EXPECT_EQ(keys.key(openAISlot), u"sk-live-2"_s);
    }
    // Two saves to the same slot must leave one row. A leftover would make it uncertain which key
    // the next read returns.
    EXPECT_EQ(rowsOf(u"llm.apiKey.openAI"_s).size(), 1);
    EXPECT_EQ(rowsOf(u"assemblyAI.apiKey"_s).size(), 1);

    // A new store over a reopened keychain plays the part of the next launch.
    ProviderKeyStore relaunched(reopened());
    EXPECT_EQ(relaunched.state(openAISlot), ProviderKeyState::unknown) << "nothing is known before the read";
    runAsync(relaunched.load(TaskContext()));
    EXPECT_EQ(relaunched.state(openAISlot), ProviderKeyState::saved);
    EXPECT_EQ(relaunched.key(openAISlot), u"sk-live-2"_s);
    EXPECT_EQ(relaunched.key(ProviderKeySlot::assemblyAI()), u"aai-2"_s);
    // A slot that was never saved reads as absent after the load, not as unknown or as an error.
    EXPECT_EQ(relaunched.state(deepSeekSlot), ProviderKeyState::absent);

    EXPECT_TRUE(runAsync(relaunched.remove(TaskContext(), openAISlot)).done);
    EXPECT_FALSE(relaunched.hasKey(openAISlot));
    EXPECT_TRUE(rowsOf(u"llm.apiKey.openAI"_s).isEmpty());
    // The removal is confirmed through yet another cache, since the one that removed the key would
    // say absent by itself. The AssemblyAI key shows that the other row was left alone.
    ProviderKeyStore again(reopened());
    runAsync(again.load(TaskContext()));
    EXPECT_EQ(again.state(openAISlot), ProviderKeyState::absent);
    EXPECT_EQ(again.key(ProviderKeySlot::assemblyAI()), u"aai-2"_s);
}

TEST_F(ProviderKeyStoreKeyring, theSettingsFileNeverHoldsAKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults = UserDefaults::fileBacked(dir.filePath(u"defaults.json"_s));
    // Gives the file some content, so the later check that it is not empty proves that the right
    // file was written and read.
    defaults.setBool(u"lmstudio.enabled"_s, false);
    ProviderKeyStore keys(keychain);
    const SharedStoreOverride shared(keys);
    runAsync(keys.load(TaskContext()));
    // A distinctive text, the same for all slots, so a single search of the file covers every one
    // of them.
    const QString key = u"sk-never-in-settings-7f3a"_s;
    for (const ProviderKeySlot &slot : ProviderKeySlot::all())
        ASSERT_TRUE(runAsync(keys.save(TaskContext(), slot, key)).done);
    // Everything that reads the keys with these settings at hand.
    LLMCatalog::configuredProviders(false, defaults);
    LLMCatalog::councilPanel(LLMProvider::Jurisdiction::china, false, defaults);
    // Puts pending settings on disk before the file is read; without it the search could miss a
    // value still held in memory.
    ASSERT_TRUE(defaults.synchronize());

    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    EXPECT_FALSE(contents.isEmpty());
    EXPECT_FALSE(contents.contains(key.toUtf8()));
    // Not even the account names may show up, and "apiKey" is a part of each of them.
    EXPECT_FALSE(contents.contains("apiKey"));
}

class ProviderKeyStoreLockedKeyring : public RealKeyringTest
{
protected:
    // Locking the default collection affects whatever else uses that keyring at the time, so these
    // tests ask the fixture for exclusive use.
    bool exclusiveLock() const override { return true; }
};

TEST_F(ProviderKeyStoreLockedKeyring, aLockedCollectionRefusesSaveAndRemovalAndKeepsTheKey)
{
    // Fetched before anything is locked: without the password the test could not undo the lock, so
    // it stops here, failing where a Secret Service is required and skipping elsewhere.
    const std::optional<QByteArray> password = keyringPassword();
    if (!password) {
        if (secretServiceRequired())
            FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring after the test";
        GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
    }
    ProviderKeyStore keys(keychain);
    runAsync(keys.load(TaskContext()));
    // Saved while unlocked, so there is an existing key for the refused replacement and the
    // refused removal to leave intact.
    ASSERT_TRUE(runAsync(keys.save(TaskContext(), openAISlot, u"sk-kept"_s)).done);

    ASSERT_TRUE(bus.lockDefaultCollection());
    CapturedLog::clear();
    // An optional lets the capture end at a chosen point by reset(), before the checks below run,
    // and not at the end of the test.
    std::optional<CapturedLog> log;
    log.emplace();
    // From the lock to the unlock, results are only collected. An ASSERT that failed in between
    // would return early and leave the keyring locked for later tests.
    const ProviderKeyChange save = runAsync(keys.save(TaskContext(), deepSeekSlot, u"sk-new"_s));
    const ProviderKeyChange replace = runAsync(keys.save(TaskContext(), openAISlot, u"sk-replacement"_s));
    const ProviderKeyChange removal = runAsync(keys.remove(TaskContext(), openAISlot));
    // Loads while the collection is still locked, to see how a launch in that state reports its
    // rows.
    ProviderKeyStore relaunched(reopened());
    runAsync(relaunched.load(TaskContext()));
    const QString logged = log->text();
    log.reset();
    ASSERT_TRUE(bus.unlockDefaultCollection(*password)) << "the keyring stays locked: later tests will fail";

    // The log says what the keyring answered, never a key.
    EXPECT_TRUE(logged.contains(u"Keychain write failed: the keyring is locked"_s)) << logged.toStdString();
    // OSStatus is the error type of Apple's keychain API and has no place in a message about this
    // keyring.
    EXPECT_FALSE(logged.contains(u"OSStatus"_s));
    for (const QString &key : { u"sk-kept"_s, u"sk-new"_s, u"sk-replacement"_s })
        EXPECT_FALSE(logged.contains(key)) << logged.toStdString();

    EXPECT_FALSE(save.done);
    EXPECT_EQ(save.message, u"The keyring is locked, so the key was not saved. Unlock it and save again."_s);
    // Overwriting an existing row is refused just like adding a new one; the cached key checked
    // below must still be "sk-kept", not "sk-replacement".
    EXPECT_FALSE(replace.done);
    EXPECT_FALSE(removal.done);
    EXPECT_EQ(removal.message, u"The keyring is locked, so the key was not removed. Unlock it and try again."_s);
    EXPECT_EQ(keys.key(openAISlot), u"sk-kept"_s) << "the cache keeps what the keyring still holds";
    EXPECT_FALSE(keys.hasKey(deepSeekSlot));
    // Unreadable is kept apart from absent: the row exists but cannot be opened, and showing it as
    // absent would invite the user to enter the key again.
    EXPECT_EQ(relaunched.state(openAISlot), ProviderKeyState::unreadable);
    EXPECT_FALSE(relaunched.hasKey(openAISlot));

    EXPECT_TRUE(rowsOf(u"llm.apiKey.deepSeek"_s).isEmpty()) << "nothing was written beside the locked rows";
    // Read after the unlock through a new cache, this proves that the keyring itself still has the
    // first key, not just the memory of the first store.
    ProviderKeyStore unlocked(reopened());
    runAsync(unlocked.load(TaskContext()));
    EXPECT_EQ(unlocked.key(openAISlot), u"sk-kept"_s);
}

TEST_F(ProviderKeyStoreLockedKeyring, aKeyringLockedAtLaunchShowsItsKeysOnceTheDesktopUnlocksIt)
{
    const std::optional<QByteArray> password = keyringPassword();
    if (!password) {
        if (secretServiceRequired())
            FAIL() << "VELMORA_TEST_KEYRING_PASSWORD is needed to unlock the keyring in this test";
        GTEST_SKIP() << "set VELMORA_TEST_KEYRING_PASSWORD to the test keyring's password (scripts/test does)";
    }
    {
        // Saves the key through a store that is gone before the lock, so the launched store below
        // has to learn of it by reading.
        ProviderKeyStore before(keychain);
        runAsync(before.load(TaskContext()));
        ASSERT_TRUE(runAsync(before.save(TaskContext(), openAISlot, u"sk-held"_s)).done);
    }
    ASSERT_TRUE(bus.lockDefaultCollection());

    // The launch: the keyring is locked, so every row is unreadable.
    ProviderKeyStore launched(reopened());
    // Created after the lock, so what it can report to the store is the later unlock.
    KeyringLockWatch watch(QDBusConnection::sessionBus());
    const bool watching = watch.isWatching();
    // Connected before the load, so an unlock that came during the load would not go unnoticed.
    launched.followKeyring(watch);
    runAsync(launched.load(TaskContext()));
    // Kept for later, like the watching flag, because nothing may be asserted until the keyring is
    // open again.
    const ProviderKeyState whileLocked = launched.state(openAISlot);
    // Counting starts after the first load, so the load's own signals do not add to it.
    int changes = 0;
    QObject::connect(&launched, &ProviderKeyStore::changed, [&changes] { ++changes; });

    // The desktop unlocks it, as a login or the keyring's own prompt would.
    const bool unlocked = bus.unlockDefaultCollection(*password);
    // The unlock reaches the store by way of the session bus and a new read, so the state changes
    // some time after the call. The wait ends as soon as the key shows as saved, or after 5
    // seconds.
    const bool followed
        = waitUntil([&] { return launched.state(openAISlot) == ProviderKeyState::saved; }, std::chrono::seconds(5));
    // If the first unlock failed, this tries once more, so a passing hiccup does not leave the
    // keyring locked for the tests that follow.
    ASSERT_TRUE(unlocked || bus.unlockDefaultCollection(*password)) << "the keyring stays locked: later tests fail";

    EXPECT_TRUE(watching) << "the session bus took the watch";
    EXPECT_EQ(whileLocked, ProviderKeyState::unreadable);
    EXPECT_TRUE(followed) << "the rows stay unreadable until a relaunch";
    EXPECT_EQ(launched.key(openAISlot), u"sk-held"_s);
    EXPECT_EQ(launched.state(deepSeekSlot), ProviderKeyState::absent) << "every row is read again, not only saved ones";
    // A lower bound, since the number of signals per reload is not part of what is promised.
    EXPECT_GE(changes, 1) << "the settings hear of it";
}

} // namespace

} // namespace VELMORA_UNITY_ID
