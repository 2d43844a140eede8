/*
 * Saves support bundles to disk from a test store, then reads them back as raw bytes and as JSON.
 * A shared helper starts the save, waits for the store's saving flag to drop and returns the
 * file's content. The tests check that private texts stay out of the bytes, that the build
 * identity matches the checkout, and that a save which cannot write leaves its reason in
 * lastError. Settings, credentials and store state have to be seeded before the save starts,
 * because the bundle describes what they hold.
 */
#include "AppStateTestFixture.h"

#include "AppState/SupportExport/SupportExport.h"
#include "support/CheckoutRevision.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using SupportExport = StoreFixture;

// An empty result means either that the file could not be opened or that it has no bytes, so a
// caller must rule it out before checking that some text is absent.
QByteArray savedBundle(AppState &store, const QString &path)
{
    store.supportExport().save(path, { u"Google"_s });
    // The flag must already be up when save() returns. If it rose later, the wait below could end
    // at once and the file would be read before it was written.
    EXPECT_TRUE(store.supportExport().saving().value());
    EXPECT_TRUE(waitUntil([&] { return !store.supportExport().saving().value(); }));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(SupportExport, theBundleCarriesCountsNamesAndRedactedErrorsButNothingAUserWroteOrSaid)
{
    // Everything private the store and the settings hold, each a text that must never reach the file.
    const QStringList secrets {
        u"Nightjar-Codename"_s,
        u"Zyxglossterm"_s,
        u"Chief Widget Officer"_s,
        u"sk-proj-verysecretkey123"_s,
        u"ada@example.com"_s,
        u"at-1"_s,
        u"rt-1"_s,
        u"confidential transcript words"_s,
        u"evil-stored-model"_s,
        u"tr-and-injected"_s,
        u"Bob Speaker"_s,
    };
    UserDefaults &defaults = state->userDefaults();
    defaults.setString(u"privacy.redactionTerms"_s, u"Nightjar-Codename\nAcme"_s);
    defaults.setString(u"transcription.glossary"_s, u"Zyxglossterm"_s);
    defaults.setString(u"skills.userCustomRole"_s, u"Chief Widget Officer"_s);
    defaults.setString(u"llm.apiKey.openAI"_s, u"sk-proj-verysecretkey123"_s);
    defaults.setString(u"account.lastSignedInEmail"_s, u"ada@example.com"_s);
    defaults.setString(u"transcription.localModel"_s, u"evil-stored-model"_s);
    defaults.setString(u"transcription.language"_s, u"tr-and-injected"_s);
    // The error text below is expected to come out redacted even with this switch off, so the
    // bundle's redaction must not depend on it.
    defaults.setBool(u"privacy.outboundRedaction"_s, false);
    defaults.setBool(u"consent.recording"_s, true);
    // account() supplies the mail address and the tokens at-1 and rt-1, which is how those entries
    // of `secrets` reach the credential cache.
    Config::credentialCache().setKestromSession(account(u"ada"_s));
    seam::setKestromEmail(*state, u"ada@example.com"_s);
    seam::setLastError(*state, u"Upload failed for ada@example.com with sk-proj-verysecretkey123"_s);
    // One line of 12 + 1 + 10 + 1 + 5 = 29 characters. The speaker's name is not part of the
    // character count checked at the end.
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"confidential transcript words"_s,
            QDateTime::currentDateTimeUtc(), u"Bob Speaker"_s) });

    const QString path = home.path() + u"/bundle.json"_s;
    const QByteArray bytes = savedBundle(*state, path);
    // Must stop the test here: an empty file contains none of the texts, so the loop below would
    // pass without proving anything.
    ASSERT_FALSE(bytes.isEmpty());
    for (const QString &secret : secrets)
        EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
    // A failed save would have replaced the seeded upload error with its own message.
    EXPECT_FALSE(state->contextState().lastError.value()->startsWith(u"Could not save"_s));

    const QJsonObject bundle = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(bundle.value(u"bundleFormat"_s).toInt(), 1);
    EXPECT_EQ(bundle.value(u"localModel"_s).toString(), u"custom"_s) << "an id off the list is named by its kind";
    // The stored value begins with "tr" but is still reported as "other", so a matching prefix is
    // not enough for a language to be named.
    EXPECT_EQ(bundle.value(u"language"_s).toString(), u"other"_s);
    EXPECT_EQ(bundle.value(u"connectedApps"_s).toVariant().toStringList(), QStringList { u"Google"_s });
    EXPECT_EQ(bundle.value(u"commit"_s).toString(), u"unbaked"_s);
    // Compared as a JSON value because toBool() also gives false for a missing key, which would
    // hide a field that was never written.
    EXPECT_EQ(bundle.value(u"isTranslated"_s), QJsonValue(false));
    EXPECT_EQ(bundle.value(u"recentErrors"_s).toVariant().toStringList(),
        QStringList { u"Upload failed for [redacted] with [redacted]"_s });
    const QJsonObject permissions = bundle.value(u"permissions"_s).toObject();
    // QJsonObject returns its keys sorted, and the whole list is compared, so an added permission
    // fails here until the test names it.
    EXPECT_EQ(permissions.keys(), (QStringList { u"microphone"_s, u"screenRecording"_s }));
    // The actual grants depend on the machine running the test, so any of the three known words
    // passes.
    for (const QJsonValue value : permissions)
        EXPECT_TRUE(QStringList({ u"granted"_s, u"denied"_s, u"notDetermined"_s }).contains(value.toString()));
    const QJsonObject stats = bundle.value(u"sessionStats"_s).toObject();
    EXPECT_EQ(stats.value(u"transcriptLineCount"_s).toInt(), 1);
    EXPECT_EQ(stats.value(u"transcriptCharacterCount"_s).toInt(), 29);
}

TEST_F(SupportExport, theBundleNamesTheBuildNumberAndRevisionBakedFromTheCheckout)
{
    const std::optional<BuildInfo::Identity> checkout = checkoutIdentity();
    if (!checkout)
        VELMORA_SKIP_OR_FAIL("git, to read the checkout's revision");
    // A named local, so that it lives until the end of the test and covers the save below.
    const InstalledBuildIdentity installed;

    const QJsonObject bundle = QJsonDocument::fromJson(savedBundle(*state, home.path() + u"/bundle.json"_s)).object();
    // Outside a checkout of its own the build bakes nothing and the fallbacks stand.
    EXPECT_EQ(bundle.value(u"build"_s).toString(), checkout->build.isEmpty() ? u"unknown"_s : checkout->build);
    EXPECT_EQ(bundle.value(u"commit"_s).toString(), checkout->commit.isEmpty() ? u"unbaked"_s : checkout->commit)
        << "a build made before the last commit bakes the old revision: rebuild";
}

TEST_F(SupportExport, withNoTranscriptTheBundleHasNoSessionCountsAndAFailedSaveSaysWhy)
{
    EXPECT_FALSE(state->supportExport().inputs({}).sessionStats);

    // The parent folder does not exist, so the file cannot be opened. The helper still expects the
    // saving flag to rise and drop, so a failure must end the save as a success does.
    const QString missingFolder = home.path() + u"/no-such-folder/bundle.json"_s;
    EXPECT_TRUE(savedBundle(*state, missingFolder).isEmpty());
    ASSERT_TRUE(state->contextState().lastError.value());
    EXPECT_TRUE(state->contextState().lastError.value()->startsWith(u"Could not save the support bundle: "_s))
        << state->contextState().lastError.value()->toStdString();
    EXPECT_GT(state->contextState().lastError.value()->size(), QString(u"Could not save the support bundle: "_s).size())
        << "the reason follows";
}

} // namespace

} // namespace VELMORA_UNITY_ID
