/*
 * Drives the provider key rows against an in-memory keychain, from the first read through saving
 * and removing. The store reads and writes the keychain, the facade turns the store's state into
 * rows, and the text helpers turn a row into captions, titles and enabled states. Rows stay
 * unknown until the store has been loaded, so the tests that save or remove load first. Accepted
 * work runs asynchronously: the row shows it at once, and a finished signal later carries the row
 * and whether it succeeded.
 */
#include "Presentation/ProviderKeysFacade.h"

#include "Config/ProviderKeyStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"

#include "support/RunAsync.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int openAIRow = 0;

class ProviderKeysFacadeTest : public testing::Test
{
protected:
    // Copies the row out of a fresh listing at each call, so an assertion sees the present state;
    // an index out of range gives a default row.
    ProviderKeyRow row(int index) const { return facade.rows().value(index); }
    // No text a row shows ever holds the key.
    void expectKeyHidden(const QString &key) const
    {
        for (const ProviderKeyRow &shown : facade.rows()) {
            for (const QString &text :
                { shown.message, ProviderKeyRowText::caption(shown), ProviderKeyRowText::placeholder(shown) })
                EXPECT_FALSE(text.contains(key)) << text.toStdString();
        }
    }

    // Declaration order matters: the store is built on the keychain and the facade on the store,
    // and destruction runs the other way round. The tests keep the keychain pointer to plant
    // entries and failures beneath the store.
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    ProviderKeyStore keys { keychain };
    ProviderKeysFacade facade { keys };
};

TEST_F(ProviderKeysFacadeTest, rowsAreUnknownUntilTheLaunchReadThenFollowTheKeyring)
{
    // Planted before the load, which is what makes row 1 saved further down.
    keychain->set("sk-present", u"llm.apiKey.anthropic"_s);
    ASSERT_EQ(facade.rows().size(), 8);
    EXPECT_EQ(row(openAIRow).name, u"OpenAI"_s);
    EXPECT_EQ(row(ProviderKeysFacade::assemblyAIRow()).name, u"AssemblyAI"_s);
    EXPECT_EQ(row(ProviderKeysFacade::assemblyAIRow()).id, u"assemblyAI"_s);
    EXPECT_EQ(ProviderKeysFacade::modelProviderRowCount(), 7);
    EXPECT_FALSE(row(openAIRow).known);
    EXPECT_EQ(ProviderKeyRowText::caption(row(openAIRow)), u"Checking the keyring…"_s);
    // Saving stays off while the row is unknown, even with text typed.
    EXPECT_FALSE(ProviderKeyRowText::canSave(row(openAIRow), u"sk-typed"_s));

    QSignalSpy changed(&facade, &ProviderKeysFacade::rowsChanged);
    runAsync(keys.load(TaskContext()));
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(row(openAIRow).known);
    EXPECT_EQ(ProviderKeyRowText::caption(row(openAIRow)), u"Not set"_s);
    EXPECT_TRUE(row(1).saved);
    EXPECT_EQ(ProviderKeyRowText::caption(row(1)), u"Saved"_s);
    EXPECT_TRUE(ProviderKeyRowText::canRemove(row(1)));
    EXPECT_FALSE(ProviderKeyRowText::canRemove(row(openAIRow)));
    EXPECT_FALSE(ProviderKeyRowText::canSave(row(openAIRow), u"  "_s));
    expectKeyHidden(u"sk-present"_s);
}

TEST_F(ProviderKeysFacadeTest, saveShowsItsWorkThenSavedOrTheRefusal)
{
    runAsync(keys.load(TaskContext()));
    QSignalSpy finished(&facade, &ProviderKeysFacade::saveFinished);

    // A key no provider takes is refused at once, before any keyring work.
    facade.save(openAIRow, u"sk has spaces"_s);
    ASSERT_EQ(finished.count(), 1);
    // takeFirst empties the spy, so the next wait for a count of 1 means the next attempt and not
    // this one.
    EXPECT_EQ(finished.takeFirst(), (QVariantList { openAIRow, false }));
    EXPECT_EQ(row(openAIRow).message, u"An API key has no spaces or line breaks inside it."_s);
    EXPECT_TRUE(ProviderKeyRowText::captionIsError(row(openAIRow)));
    EXPECT_EQ(keychain->writeCount(), 0);

    // The outer spaces are trimmed, as the stored bytes show below; the refusal above is about
    // spaces inside the key.
    facade.save(openAIRow, u" sk-good-1 "_s);
    // Read before the event loop runs again, while the save is still under way; after the wait
    // below this state is gone.
    EXPECT_EQ(row(openAIRow).work, ProviderKeyRow::Work::saving);
    EXPECT_TRUE(row(openAIRow).message.isEmpty()) << "a new attempt clears the old refusal";
    EXPECT_EQ(ProviderKeyRowText::saveTitle(row(openAIRow)), u"Saving…"_s);
    EXPECT_FALSE(ProviderKeyRowText::canSave(row(openAIRow), u"sk-other"_s));
    facade.save(openAIRow, u"sk-second"_s); // ignored while the first runs
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.takeFirst(), (QVariantList { openAIRow, true }));
    EXPECT_TRUE(row(openAIRow).saved);
    EXPECT_EQ(row(openAIRow).work, ProviderKeyRow::Work::idle);
    EXPECT_EQ(ProviderKeyRowText::caption(row(openAIRow)), u"Saved"_s);
    // The first key is the one stored, so the second save did not replace it.
    EXPECT_EQ(keychain->row(u"llm.apiKey.openAI"_s), QByteArray("sk-good-1"));
    expectKeyHidden(u"sk-good-1"_s);

    // A locked keyring refuses, and the row says so while keeping what was saved.
    keychain->failOperation(InMemoryKeychainStore::Operation::set, KeychainStatus::interactionNotAllowed);
    facade.save(openAIRow, u"sk-good-2"_s);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.takeFirst(), (QVariantList { openAIRow, false }));
    EXPECT_EQ(row(openAIRow).message, u"The keyring is locked, so the key was not saved. Unlock it and save again."_s);
    EXPECT_TRUE(row(openAIRow).saved);
    // The store still hands out the former key: a failed write must not change what callers get.
    EXPECT_EQ(keys.key(ProviderKeySlot::of(LLMProvider::openAI)), u"sk-good-1"_s);
}

TEST_F(ProviderKeysFacadeTest, removeKeepsTheRowWhenTheKeyringIsLockedAndClearsItOtherwise)
{
    keychain->set("aai-1", u"assemblyAI.apiKey"_s);
    runAsync(keys.load(TaskContext()));
    const int assembly = ProviderKeysFacade::assemblyAIRow();
    QSignalSpy finished(&facade, &ProviderKeysFacade::removeFinished);

    keychain->failOperation(InMemoryKeychainStore::Operation::remove, KeychainStatus::interactionNotAllowed);
    facade.remove(assembly);
    EXPECT_EQ(row(assembly).work, ProviderKeyRow::Work::removing);
    EXPECT_EQ(ProviderKeyRowText::removeTitle(row(assembly)), u"Removing…"_s);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.takeFirst(), (QVariantList { assembly, false }));
    EXPECT_TRUE(row(assembly).saved);
    EXPECT_EQ(row(assembly).message, u"The keyring is locked, so the key was not removed. Unlock it and try again."_s);

    // Lifted so that the same row can go on to succeed; the failed removal left the entry in
    // place.
    keychain->clearFailures();
    facade.remove(assembly);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.takeFirst(), (QVariantList { assembly, true }));
    EXPECT_FALSE(row(assembly).saved);
    EXPECT_TRUE(row(assembly).message.isEmpty());
    // Checked in the keychain itself, as an empty row alone would not prove the entry gone.
    EXPECT_EQ(keychain->row(u"assemblyAI.apiKey"_s), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
