/*
 * Checks how rejected suggestions are kept per owner in the settings: how an owner becomes a key,
 * how a rejection joins the sorted list under that key, and how lists move when an owner changes
 * or an older single list is found. Apart from the pure key test, each test works on its own
 * settings file in a temporary home. Within a test the steps build on each other, so their order
 * matters.
 */
#include "Context/RejectedContextSuggestions.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Rejected = RejectedContextSuggestions;

namespace {

// A full key is this prefix followed by the encoded owner, so different owners never share an
// entry.
const QString prefix = u"context.suggestions.rejected.owner."_s;

// A real standard store in a temporary home, read back from its file.
class RejectedContextSuggestionsStore : public ::testing::Test
{
protected:
    // home must be declared before defaults: members are initialised in this order, and the
    // store's path comes from home. Destruction runs the other way, so the store goes before its
    // folder.
    test::TempHome home;
    UserDefaults defaults { UserDefaults::fileBacked(home.configHome() + u"/rejected.json"_s) };

    // Flushes the store and reads the key through a second one opened on the same file, so the
    // checks see what was written and not what is held in memory. "<nothing>" tells a key without
    // a list from a stored empty list.
    QStringList storedAfterReopen(const QString &key)
    {
        EXPECT_TRUE(defaults.synchronize());
        return UserDefaults::fileBacked(home.configHome() + u"/rejected.json"_s)
            .stringList(key)
            .value_or(QStringList { u"<nothing>"_s });
    }
};

} // namespace

TEST(RejectedContextSuggestions, KeysOnlyTheTwoOwnerFormsUnderUnpaddedUrlSafeBase64)
{
    // White space around the owner is trimmed before encoding, so both spellings of local-device
    // give one key. An account needs an id that is not blank. Any other owner, or none, has no key
    // and so no list.
    const struct
    {
        std::optional<QString> owner;
        std::optional<QString> key;
    } cases[] = {
        { u"local-device"_s, prefix + u"bG9jYWwtZGV2aWNl"_s },
        { u"  local-device\n"_s, prefix + u"bG9jYWwtZGV2aWNl"_s },
        // "account:x" is 9 bytes: no padding to drop; "account:ab" would end in "=".
        { u"account:x"_s, prefix + u"YWNjb3VudDp4"_s },
        { u"account:ab"_s, prefix + u"YWNjb3VudDphYg"_s },
        // "~~~" and "???" encode with "+" and "/" in the standard alphabet.
        { u"account:~~~"_s, prefix + u"YWNjb3VudDp-fn4"_s },
        { u"account:???"_s, prefix + u"YWNjb3VudDo_Pz8"_s },
        { u"account:"_s, std::nullopt },
        { u"account:   "_s, std::nullopt },
        { u"unresolved-account-scope"_s, std::nullopt },
        { u"someone"_s, std::nullopt },
        { u""_s, std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Rejected::key(c.owner), c.key) << c.owner.value_or(u"<none>"_s).toStdString();
}

TEST_F(RejectedContextSuggestionsStore, RejectStoresEachKeyOnceSortedAndNothingForAnOwnerWithoutAList)
{
    // The second call pads the owner and must reach the same list; the third repeats the first and
    // must add nothing. "set:B" was rejected first but sorts after "file:a".
    Rejected::reject(u"set:B"_s, u"local-device"_s, defaults);
    Rejected::reject(u"file:a"_s, u" local-device "_s, defaults);
    Rejected::reject(u"set:B"_s, u"local-device"_s, defaults);
    EXPECT_EQ(storedAfterReopen(*Rejected::key(u"local-device"_s)), (QStringList { u"file:a"_s, u"set:B"_s }));
    EXPECT_EQ(Rejected::rejected(u"local-device"_s, defaults), (QStringList { u"file:a"_s, u"set:B"_s }));

    // The key names are captured first, so the comparison below would reveal an entry created for
    // an owner that has no key.
    const QStringList before = defaults.keys();
    Rejected::reject(u"file:a"_s, u"unresolved-account-scope"_s, defaults);
    Rejected::reject(u"file:a"_s, std::nullopt, defaults);
    EXPECT_EQ(defaults.keys(), before);
    EXPECT_TRUE(Rejected::rejected(u"unresolved-account-scope"_s, defaults).isEmpty());
}

TEST_F(RejectedContextSuggestionsStore, AStoredValueThatIsNoListReadsEmptyAndIsKeptAsideBeforeTheNextWrite)
{
    const QString key = *Rejected::key(u"account:abc"_s);
    // Puts a plain string where a list belongs, as a hand edit of the settings file could.
    defaults.setString(key, u"hand-edited"_s);
    EXPECT_TRUE(Rejected::rejected(u"account:abc"_s, defaults).isEmpty());

    Rejected::reject(u"file:x"_s, u"account:abc"_s, defaults);
    EXPECT_EQ(storedAfterReopen(key), QStringList { u"file:x"_s });
    // The old value moves to the same key with ".unreadable" appended, so the write that starts
    // the new list does not destroy it.
    EXPECT_EQ(defaults.string(key + u".unreadable"_s), u"hand-edited"_s);
}

TEST_F(RejectedContextSuggestionsStore, MigratingAnOwnerMovesItsListOntoTheTarget)
{
    const QString local = *Rejected::key(u"local-device"_s);
    const QString account = *Rejected::key(u"account:abc"_s);
    // file:b is on both lists, so the move has to merge without duplicates: {b} onto {a, b} leaves
    // {a, b}.
    Rejected::reject(u"file:b"_s, u"local-device"_s, defaults);
    Rejected::reject(u"file:a"_s, u"account:abc"_s, defaults);
    Rejected::reject(u"file:b"_s, u"account:abc"_s, defaults);

    Rejected::migrateOwnerState(u"local-device"_s, u"account:abc"_s, defaults);
    EXPECT_EQ(storedAfterReopen(account), (QStringList { u"file:a"_s, u"file:b"_s }));
    EXPECT_FALSE(defaults.contains(local));

    // An empty source leaves the target as it was and is removed.
    defaults.setStringList(local, {});
    Rejected::migrateOwnerState(u"local-device"_s, u"account:abc"_s, defaults);
    EXPECT_EQ(storedAfterReopen(account), (QStringList { u"file:a"_s, u"file:b"_s }));
    EXPECT_FALSE(defaults.contains(local));

    // An owner without a list on either side changes nothing; the source stays.
    Rejected::migrateOwnerState(u"account:abc"_s, u"unresolved-account-scope"_s, defaults);
    // In the call before, the source has a list but the target has no key. Removing the source
    // there would lose the list, which the next check rules out for account:abc.
    Rejected::migrateOwnerState(u"unresolved-account-scope"_s, u"account:abc"_s, defaults);
    EXPECT_EQ(storedAfterReopen(account), (QStringList { u"file:a"_s, u"file:b"_s }));

    // Two spellings of one owner share the entry: it is not moved onto itself and lost.
    Rejected::migrateOwnerState(u" account:abc"_s, u"account:abc"_s, defaults);
    EXPECT_EQ(storedAfterReopen(account), (QStringList { u"file:a"_s, u"file:b"_s }));

    // A source that is no list is kept aside, not dropped.
    defaults.setInteger(local, 7);
    // The source holds an integer, so there is nothing to merge: the 7 moves to the ".unreadable"
    // key and the target list stays the same.
    Rejected::migrateOwnerState(u"local-device"_s, u"account:abc"_s, defaults);
    EXPECT_FALSE(defaults.contains(local));
    EXPECT_EQ(defaults.integer(local + u".unreadable"_s), 7);
    EXPECT_EQ(storedAfterReopen(account), (QStringList { u"file:a"_s, u"file:b"_s }));
}

TEST_F(RejectedContextSuggestionsStore, TheOldSingleListMovesToTheDeviceOwnerOnceAndOnlyOntoNothing)
{
    // The key used before lists were kept per owner; it lacks the "owner." part of the prefix, so
    // it cannot collide with an owner's key.
    const QString legacy = u"context.suggestions.rejected"_s;
    const QString local = *Rejected::key(u"local-device"_s);
    // Unsorted and with a duplicate on purpose: the move must apply the same order and uniqueness
    // as reject does.
    defaults.setStringList(legacy, { u"set:Z"_s, u"file:a"_s, u"set:Z"_s });
    Rejected::migrateLegacy(defaults);
    EXPECT_EQ(storedAfterReopen(local), (QStringList { u"file:a"_s, u"set:Z"_s }));
    EXPECT_FALSE(defaults.contains(legacy));

    // A value already stored is left untouched, and the old list is still removed.
    defaults.setStringList(legacy, { u"file:new"_s });
    // The two lists are not merged: "file:new" disappears with the old key, because the device
    // owner already has a value.
    Rejected::migrateLegacy(defaults);
    EXPECT_EQ(storedAfterReopen(local), (QStringList { u"file:a"_s, u"set:Z"_s }));
    EXPECT_FALSE(defaults.contains(legacy));

    // A second start-up finds nothing to do.
    const QStringList before = defaults.keys();
    Rejected::migrateLegacy(defaults);
    EXPECT_EQ(defaults.keys(), before);
}

} // namespace VELMORA_UNITY_ID
