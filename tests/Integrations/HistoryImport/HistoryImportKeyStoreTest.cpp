/*
 * Saves, loads and forgets import keys through a real keyring and checks that each source has a
 * row of its own. Several checks read through reopened() and not through the keychain that did the
 * writing, so they do not rest on that object's own state.
 */
#include "Integrations/HistoryImport/HistoryImportKeyStore.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "support/RealKeyringTest.h"

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

class HistoryImportKeyStoreKeyring : public RealKeyringTest
{
};

TEST_F(HistoryImportKeyStoreKeyring, remembersEachSourcesTrimmedKeyInItsOwnKeyringRowUntilForgotten)
{
    // A source without a stored key gives an empty result.
    EXPECT_FALSE(HistoryImportKeyStore::load(u"fathom-api"_s, *keychain));
    ASSERT_TRUE(HistoryImportKeyStore::save(u"  fk-1\n"_s, u"fathom-api"_s, *keychain));
    ASSERT_TRUE(HistoryImportKeyStore::save(u"gk-2"_s, u"granola-api"_s, *keychain));
    const auto rows = rowsOf(u"historyImport.apiKey.fathom-api"_s);
    ASSERT_EQ(rows.size(), 1) << "the Secret Service holds one item for the source";
    EXPECT_EQ(reopened()->read(u"historyImport.apiKey.fathom-api"_s).data, "fk-1") << "trimmed, UTF-8";
    EXPECT_EQ(HistoryImportKeyStore::load(u"fathom-api"_s, *reopened()), u"fk-1"_s);

    // The row itself must go, not just its content, as the row count below shows.
    ASSERT_TRUE(HistoryImportKeyStore::forget(u"fathom-api"_s, *keychain));
    EXPECT_FALSE(HistoryImportKeyStore::load(u"fathom-api"_s, *reopened()));
    EXPECT_TRUE(rowsOf(u"historyImport.apiKey.fathom-api"_s).isEmpty());
    EXPECT_EQ(HistoryImportKeyStore::load(u"granola-api"_s, *keychain), u"gk-2"_s) << "another source keeps its key";

    // Saving a blank key reports success, so true does not mean that a key is now stored.
    ASSERT_TRUE(HistoryImportKeyStore::save(u" \t"_s, u"granola-api"_s, *keychain));
    EXPECT_FALSE(HistoryImportKeyStore::load(u"granola-api"_s, *keychain)) << "a blank key removes the row";
    EXPECT_TRUE(HistoryImportKeyStore::forget(u"granola-api"_s, *keychain)) << "a missing row counts as gone";
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
