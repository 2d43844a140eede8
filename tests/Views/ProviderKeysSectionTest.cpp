/*
 * Checks the API key rows in settings over an in-memory keychain, with one section for model
 * providers and one for the speech service. A key typed in a row goes through the facade to the
 * key store and on to the keychain, and the field is emptied once the save has succeeded. Nothing
 * can be saved until the stored keys have been loaded. Keychain writes finish later, so the test
 * waits on the facade's row state.
 */
#include "Views/ProviderKeysSection.h"

#include "Config/ProviderKeyStore.h"
#include "DesignSystem/StyledButton.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Presentation/ProviderKeysFacade.h"

#include "support/RunAsync.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

TEST(ProviderKeysSectionView, rowsPerScopeAndTheFieldClearsOnlyAfterASave)
{
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    ProviderKeyStore keys(keychain);
    ProviderKeysFacade facade(keys);
    ProviderKeysSection models(facade, ProviderKeysSection::Scope::modelProviders);
    ProviderKeysSection speech(facade, ProviderKeysSection::Scope::speechService);

    // These raw names are part of the object names by which the widgets are found. The count of
    // seven below makes an extra row fail the test until it is listed here.
    for (const QString &raw :
        { u"openAI"_s, u"anthropic"_s, u"google"_s, u"deepSeek"_s, u"qwen"_s, u"zhipu"_s, u"moonshot"_s }) {
        const QString prefix = u"settings.ai.key."_s + raw;
        auto *field = models.findChild<QLineEdit *>(prefix + u".field"_s);
        ASSERT_NE(field, nullptr) << raw.toStdString();
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_FALSE(field->accessibleName().isEmpty());
        EXPECT_NE(models.findChild<StyledButton *>(prefix + u".save"_s), nullptr);
        EXPECT_NE(models.findChild<StyledButton *>(prefix + u".remove"_s), nullptr);
    }
    EXPECT_EQ(models.findChildren<QLineEdit *>().size(), 7);
    EXPECT_EQ(models.findChild<QLineEdit *>(u"settings.transcription.assemblyai.field"_s), nullptr);
    auto *speechField = speech.findChild<QLineEdit *>(u"settings.transcription.assemblyai.field"_s);
    ASSERT_NE(speechField, nullptr);
    EXPECT_EQ(speech.findChildren<QLineEdit *>().size(), 1);

    auto *field = models.findChild<QLineEdit *>(u"settings.ai.key.openAI.field"_s);
    auto *save = models.findChild<StyledButton *>(u"settings.ai.key.openAI.save"_s);
    auto *remove = models.findChild<StyledButton *>(u"settings.ai.key.openAI.remove"_s);
    EXPECT_FALSE(field->isEnabled()) << "nothing is saved before the keyring was read";
    EXPECT_FALSE(save->isEnabled());
    // Loading enables the field. Without it the key clicks below would go to a disabled widget.
    runAsync(keys.load(TaskContext()));
    QTest::keyClicks(field, u"sk-typed"_s);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    // Refused: the typed text stays for the user to correct.
    field->setText(u"sk typed"_s);
    // This refusal is checked straight after the click, with no wait, unlike the keychain failure
    // that follows.
    save->click();
    EXPECT_EQ(field->text(), u"sk typed"_s);
    keychain->failOperation(InMemoryKeychainStore::Operation::set, KeychainStatus::interactionNotAllowed);
    field->setText(u"sk-typed"_s);
    save->click();
    // The write has to finish first: the text would still be there while the save was running,
    // which proves nothing about a failed one.
    ASSERT_TRUE(waitUntil([&] { return !facade.rows().value(0).isWorking(); }));
    EXPECT_EQ(field->text(), u"sk-typed"_s);
    EXPECT_FALSE(facade.rows().value(0).saved);

    // Saved: the field empties and the key is never shown again.
    keychain->clearFailures();
    // Return saves just as the button does, and it sends the text that was kept from the failed
    // attempt.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return facade.rows().value(0).saved; }));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(save->isEnabled()) << "nothing typed";
    // The keychain holds the key exactly as typed, under a row name that ends in the provider's
    // raw name.
    EXPECT_EQ(keychain->row(u"llm.apiKey.openAI"_s), QByteArray("sk-typed"));
}

} // namespace

} // namespace VELMORA_UNITY_ID
