/*
 * Drives a ContextScreenFacade from a test store and checks the rows, labels and set names it
 * exposes. State enters through StoreTestSeam or straight through the user defaults, turn() runs,
 * and the facade is read back. Glossary additions flow the other way: the facade writes the
 * setting, and the test compares the stored text with the facade's own copy without another
 * turn(). Sign-in state has two sources, the credential cache behind Config and a connected flag
 * in the store.
 */
#include "Presentation/ContextScreenFacade.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "FacadeTestFixture.h"
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

ImportedContextFile contextFile(const QString &name, const QString &text, std::optional<ImportedContextOrigin> origin,
    std::optional<QString> ownerNamespace = std::nullopt)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = origin;
    file.accountOwnerNamespace = ownerNamespace;
    return file;
}

ContextSet contextSet(const QString &name, QList<ImportedContextFile> files, std::optional<QString> googleOwner)
{
    return ContextSet { QUuid::createUuid(), name, std::move(files), QString(), std::move(googleOwner) };
}

QStringList setNames(const ContextScreenFacade &facade)
{
    QStringList names;
    for (const ContextSetChip &chip : facade.contextSets())
        names << chip.name;
    return names;
}

class ContextScreenFacadeTest : public test::FacadeTest<ContextScreenFacade>
{
protected:
    // The credential cache is reached through Config rather than the fixture's store, so a session
    // left there could leak into later tests. Clearing it in the destructor also covers a test
    // that returns early on a failed ASSERT.
    ~ContextScreenFacadeTest() override { Config::credentialCache().setKestromSession(std::nullopt); }

    void storeGlossary(const QString &text)
    {
        store.userDefaults().setString(Config::Keys::transcriptionGlossary, text);
    }
    QString storedGlossary() const
    {
        // The marker tells a key that was never written from one stored as an empty string.
        return store.userDefaults().string(Config::Keys::transcriptionGlossary).value_or(u"<none>"_s);
    }
};

} // namespace

TEST_F(ContextScreenFacadeTest, ShowsTheCallsContextAndFollowsTheCallAndRoute)
{
    // These 30 characters, padding included, are still labelled 1k below, so a small file does not
    // read as 0k. The blank lines, indentation and tab are there for the preview, which drops
    // them.
    const ImportedContextFile notes
        = contextFile(u"Pricing.md"_s, u"\n\n  Annual plan\t\nMonthly plan\n"_s, std::nullopt);
    const ImportedContextFile sheet
        = contextFile(u"Sheet · Budget"_s, QString(12345, u'x'), ImportedContextOrigin::googleWorkspace);
    Seam::setContextFiles(store, { notes, sheet });
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"specs"_s;
    folder.path = u"/home/anna/specs"_s;
    // The same file appears three times on purpose: the folder row counts entries without merging
    // duplicates, giving 3 files and 2 skipped.
    folder.files = { notes, notes, notes };
    folder.skipped = { u"big.bin"_s, u"movie.mov"_s };
    Seam::setContextFolders(store, { folder });
    Seam::setContextNotes(store, u"  keep the annual price  "_s);
    Seam::setGlossaryReviewPending(store, true);
    turn();

    // Fatal, because at(0) and at(1) below would index past the end of a shorter list.
    ASSERT_EQ(facade.files().size(), 2);
    EXPECT_EQ(facade.files().at(0), (ContextFileRow { notes.id, u"Pricing.md"_s, std::nullopt, u"1k chars"_s }));
    EXPECT_EQ(facade.files().at(1).sizeLabel, u"12k chars"_s);
    EXPECT_EQ(facade.folders(), QList<ContextFolderRow>({ { folder.id, u"specs"_s, u"/home/anna/specs"_s, 3, 2 } }));
    EXPECT_EQ(facade.notes(), u"  keep the annual price  "_s);
    EXPECT_TRUE(facade.glossaryReviewPending());

    // The preview reads one file, on request.
    EXPECT_EQ(facade.previewLines(notes.id, 6), QStringList({ u"Annual plan"_s, u"Monthly plan"_s }));
    EXPECT_TRUE(facade.previewLines(QUuid::createUuid(), 6).isEmpty());

    EXPECT_FALSE(facade.sessionLive());
    EXPECT_TRUE(facade.transcriptionOnDevice());
    Seam::setStatus(store, appstate::RecordingStatus::paused);
    Seam::setSelectedTranscriptionEngine(store, TranscriptionEngine::deepgram);
    turn();
    EXPECT_TRUE(facade.sessionLive());
    EXPECT_FALSE(facade.transcriptionOnDevice()) << "a cloud route sends the audio";
}

TEST_F(ContextScreenFacadeTest, ListsOnlyTheSetsTheAccountMaySee)
{
    const std::optional<QString> anna = MCPTokenAccountScope::account(u"anna-id"_s).storageNamespace();
    const ImportedContextFile local = contextFile(u"a.txt"_s, u"a"_s, ImportedContextOrigin::local);
    // The namespace "local" marks a Google document imported while signed out.
    const ImportedContextFile signedOutDoc
        = contextFile(u"Doc · Plan"_s, u"p"_s, ImportedContextOrigin::googleWorkspace, u"local"_s);
    const ImportedContextFile annasDoc
        = contextFile(u"Doc · Roadmap"_s, u"r"_s, ImportedContextOrigin::googleWorkspace, anna);
    // The owner strings cover a padded id, an e-mail form and a foreign id. "Someone else" holds
    // Anna's own document, so its owner alone must hide it, and "Mixed" shows that one
    // account-bound file hides the whole set while signed out.
    Seam::setStoredContextSets(store,
        {
            contextSet(u"Local"_s, { local }, std::nullopt),
            contextSet(u"Signed-out Google"_s, { signedOutDoc }, std::nullopt),
            contextSet(u"Anna by id"_s, { annasDoc }, u" anna-id "_s),
            contextSet(u"Anna by e-mail"_s, { annasDoc }, u"email:anna@example.com"_s),
            contextSet(u"Someone else"_s, { annasDoc }, u"bob-id"_s),
            contextSet(u"Mixed"_s, { local, annasDoc }, u"anna-id"_s),
        });
    turn();
    EXPECT_EQ(setNames(facade), QStringList({ u"Local"_s, u"Signed-out Google"_s }));

    KestromSession session;
    session.email = u" Anna@Example.com "_s;
    session.userID = u"anna-id"_s;
    Config::credentialCache().setKestromSession(session);
    Seam::setKestromConnected(store, true);
    turn();
    // Signing in also removes a set: the signed-out Google one belongs to the "local" namespace,
    // not to Anna's.
    EXPECT_EQ(setNames(facade), QStringList({ u"Local"_s, u"Anna by id"_s, u"Anna by e-mail"_s, u"Mixed"_s }));
}

TEST_F(ContextScreenFacadeTest, AddingTermsKeepsWhatTheSettingsStoredMeanwhile)
{
    storeGlossary(u"Anna, Bob"_s);
    turn();
    EXPECT_EQ(facade.glossary(), u"Anna, Bob"_s);

    // The settings window writes while the screen is open; the addition builds on that.
    storeGlossary(u"Anna, Bob\nCarla"_s);
    // The facade last read "Anna, Bob", so building on that copy would lose Carla. The existing
    // text keeps its comma, while the new terms are split at the semicolon and appended one per
    // line.
    ContextPresentation::GlossaryTermAddition added = facade.addGlossaryTerms(u"Dana; Emil"_s);
    EXPECT_TRUE(added.refusal.isEmpty());
    EXPECT_EQ(storedGlossary(), u"Anna, Bob\nCarla\nDana\nEmil"_s);
    EXPECT_EQ(facade.glossary(), storedGlossary()) << "shown at once";

    // Duplicates are found regardless of letter case: "carla" matches the stored "Carla", so a
    // refusal text comes back and no new glossary.
    const ContextPresentation::GlossaryTermAddition refused = facade.addGlossaryTerms(u"carla"_s);
    EXPECT_FALSE(refused.glossary);
    EXPECT_FALSE(refused.refusal.isEmpty());
    EXPECT_EQ(storedGlossary(), u"Anna, Bob\nCarla\nDana\nEmil"_s) << "a refusal stores nothing";

    facade.addGlossaryTerms(u"   "_s);
    EXPECT_EQ(storedGlossary(), u"Anna, Bob\nCarla\nDana\nEmil"_s);
}

} // namespace VELMORA_UNITY_ID
