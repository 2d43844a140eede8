/*
 * Checks a chat archive store through its own calls and through the files it leaves in a temporary
 * directory that is new for each fixture test. A helper builds conversations, which are added
 * under one of two owners and then read back by listing, loading or searching. One test overwrites
 * files behind the store's back to see how it recovers, and another opens further stores on the
 * same directory to compare a first search with a repeated one. The last test needs no store and
 * covers only the preview text of a summary.
 */
#include "Persistence/ChatArchiveStore.h"

#include "support/SavedCallFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::morning;

// Two owners, so that a test can store the same conversation id under both.
const QString ann = u"account:ann"_s;
const QString bob = u"account:bob"_s;

// An empty turn list is replaced by the default exchange. That exchange contains the word
// "roadmap", so a conversation that must not match a search for it needs turns of its own.
ChatArchiveEntry conversation(const QString &id, const QString &owner, const QString &title,
    QList<ChatArchiveEntry::Turn> turns = {}, std::optional<QDateTime> updated = std::nullopt)
{
    if (turns.isEmpty())
        turns = { { u"person"_s, u"How do we plan the launch?"_s }, { u"assistant"_s, u"Start with a roadmap."_s } };
    return ChatArchiveEntry { .id = id,
        .source = u"chatGPT"_s,
        .ownerAccountID = owner,
        .title = title,
        .updated = updated,
        .turns = turns,
        .importedAt = morning,
        .batchID = std::nullopt };
}

QStringList idsOf(const QList<ChatArchiveSummary> &rows)
{
    QStringList ids;
    for (const ChatArchiveSummary &row : rows)
        ids.append(row.id);
    return ids;
}

// Returns only the permission bits. A path that cannot be read gives 0, which matches none of the
// expected modes, so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    // The struct keyword is required, because POSIX also has a function of this name.
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class ChatArchiveStoreTest : public testing::Test
{
protected:
    // The three members depend on each other in this order: the store takes the root, and the root
    // is a path inside the directory. Destruction runs backwards, so the store is gone before the
    // directory is deleted.
    QTemporaryDir dir;
    QString root = dir.filePath(u"ChatArchive"_s);
    ChatArchiveStore store { root };
};

} // namespace

TEST_F(ChatArchiveStoreTest, conversationsAreEachOwnersOwnAndPrivateOnDisk)
{
    EXPECT_TRUE(store.list(ann).isEmpty());
    EXPECT_FALSE(store.load(u"c1"_s, ann));
    EXPECT_FALSE(QFileInfo::exists(root)) << "reads create nothing";

    // With no mask, the modes found on disk are those the store asked for; a strict mask could
    // otherwise hide one that is too open. The mask belongs to the whole process, so it is put
    // back right after the write.
    const mode_t previous = ::umask(0);
    const ChatArchiveEntry mine = conversation(u"c1"_s, ann, u"Launch"_s, {}, morning);
    const ChatArchiveEntry theirs = conversation(u"c1"_s, bob, u"Bob's launch"_s);
    // Ids are outside text: none names a file, however it looks.
    const ChatArchiveEntry hostile = conversation(u"../../escaped"_s, ann, u"Hostile"_s);
    EXPECT_EQ(store.add({ mine, theirs, hostile }), (QStringList { u"c1"_s, u"c1"_s, u"../../escaped"_s }));
    ::umask(previous);

    EXPECT_EQ(store.load(u"c1"_s, ann), mine);
    EXPECT_EQ(store.load(u"c1"_s, bob), theirs) << "the same id of another owner is its own conversation";
    EXPECT_EQ(store.load(u"../../escaped"_s, ann), hostile);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"escaped.json"_s)));
    EXPECT_EQ(modeOf(root), 0700u);
    for (const QString &name : QDir(root).entryList(QDir::Files)) {
        EXPECT_EQ(modeOf(root + u'/' + name), 0600u) << name.toStdString();
        EXPECT_TRUE(name == u"index.json"_s || QRegularExpression(u"^[0-9a-f]{64}\\.json$"_s).match(name).hasMatch());
    }
    // The dated conversation precedes the undated one.
    EXPECT_EQ(idsOf(store.list(ann)), (QStringList { u"c1"_s, u"../../escaped"_s }));
    EXPECT_EQ(store.existingIDs(bob, u"chatGPT"_s), QSet<QString> { u"c1"_s });
    EXPECT_TRUE(store.existingIDs(bob, u"claude"_s).isEmpty());

    // Ann's deletion leaves Bob's conversation of the same id alone.
    EXPECT_EQ(store.remove({ u"c1"_s, u"unknown"_s }, ann), 1);
    EXPECT_FALSE(store.load(u"c1"_s, ann));
    EXPECT_EQ(store.load(u"c1"_s, bob), theirs);
    // Removing what is already gone is not an error; the result counts only conversations really
    // deleted, as with the unknown id above.
    EXPECT_EQ(store.remove({ u"c1"_s }, ann), 0);
}

TEST_F(ChatArchiveStoreTest, anUnreadableIndexIsRebuiltFromTheConversationsAndDamagedOnesStayOnDisk)
{
    store.add({ conversation(u"a"_s, ann, u"Alpha"_s), conversation(u"b"_s, ann, u"Beta"_s) });
    const QString damaged = store.fileOf(u"b"_s, ann);
    // Cut off in the middle of the object, so it cannot be parsed. The index is broken in the same
    // way, which leaves the conversation files as the only source for a list.
    ASSERT_NO_FATAL_FAILURE(test::write(damaged, R"({"id":"b","source":"chatGPT")"));
    ASSERT_NO_FATAL_FAILURE(test::write(store.indexFile(), "[{\"id\":"));

    // The rebuild skips the file it cannot read and keeps the other one; the list call also writes
    // a new index in place of the broken one.
    EXPECT_EQ(idsOf(store.list(ann)), QStringList { u"a"_s });
    EXPECT_TRUE(QFileInfo::exists(damaged)) << "a damaged conversation is never deleted by a read";
    EXPECT_TRUE(test::contentsOf(store.indexFile()).startsWith("[{\"characterCount\":"));

    // A conversation stored again moves to the end with a fresh row.
    store.add({ conversation(u"c"_s, ann, u"Gamma"_s), conversation(u"a"_s, ann, u"Alpha again"_s) });
    const QList<ChatArchiveSummary> rows = store.list(ann);
    EXPECT_EQ(idsOf(rows), (QStringList { u"c"_s, u"a"_s }));
    EXPECT_EQ(rows.last().title, u"Alpha again"_s);
}

TEST_F(ChatArchiveStoreTest, listingIsLatestUpdateFirstWithUndatedRowsLast)
{
    store.add({ conversation(u"undated"_s, ann, u"U"_s), conversation(u"old"_s, ann, u"O"_s, {}, morning),
        conversation(u"new"_s, ann, u"N"_s, {}, morning.addDays(1)),
        conversation(u"twin"_s, ann, u"T"_s, {}, morning) });
    // "old" and "twin" have the same time and keep the order in which they were added.
    EXPECT_EQ(idsOf(store.list(ann)), (QStringList { u"new"_s, u"old"_s, u"twin"_s, u"undated"_s }));
}

TEST_F(ChatArchiveStoreTest, searchMatchesTitlesAndPreviewsFirstThenTheConversationsForLongerQueries)
{
    store.add({
        conversation(u"t1"_s, ann, u"Roadmap review"_s),
        conversation(u"t2"_s, ann, u"Q3 roadmap"_s),
        conversation(u"t3"_s, ann, u"ROADMAP notes"_s),
        conversation(
            u"body"_s, ann, u"Untitled"_s, { { u"person"_s, u"Hello"_s }, { u"assistant"_s, u"Draw the roadmap."_s } }),
        conversation(u"accent"_s, ann, u"Café plans"_s, { { u"person"_s, u"Where do we meet?"_s } }),
        conversation(u"other"_s, bob, u"Roadmap of Bob"_s),
    });
    // The query is trimmed and case does not matter. "body" comes last because its title and
    // preview lack the word, which appears only in its second turn.
    EXPECT_EQ(idsOf(store.search(u"  Roadmap\n"_s, ann, 50)), (QStringList { u"t1"_s, u"t2"_s, u"t3"_s, u"body"_s }));
    EXPECT_EQ(idsOf(store.search(u"roadmap"_s, ann, 2)), (QStringList { u"t1"_s, u"t2"_s }));
    EXPECT_EQ(idsOf(store.search(u"dr"_s, ann, 50)), QStringList {}) << "two characters: titles and previews only";
    EXPECT_EQ(idsOf(store.search(u"draw"_s, ann, 50)), QStringList { u"body"_s });
    // A decomposed é (e and a combining acute accent) matches the composed one.
    EXPECT_EQ(idsOf(store.search(u"cafe\u0301"_s, ann, 50)), QStringList { u"accent"_s });
    // An empty query filters nothing: three of Ann's five conversations come back because of the
    // limit.
    EXPECT_EQ(store.search(QString(), ann, 3).size(), 3);

    // A conversation changed since the last search is searched as it is now.
    EXPECT_EQ(idsOf(store.search(u"draw"_s, ann, 50)), QStringList { u"body"_s });
    store.add({ conversation(u"body"_s, ann, u"Untitled"_s,
        { { u"person"_s, u"Hello"_s }, { u"assistant"_s, u"Sketch the plan, señor."_s } }) });
    EXPECT_TRUE(store.search(u"draw"_s, ann, 50).isEmpty());
    EXPECT_EQ(idsOf(store.search(u"SEÑOR"_s, ann, 50)), QStringList { u"body"_s });
    EXPECT_EQ(idsOf(store.search(u"sketch"_s, ann, 50)), QStringList { u"body"_s });
    EXPECT_TRUE(store.search(u"roadmap"_s, ann, 0).isEmpty());
}

TEST_F(ChatArchiveStoreTest, searchingConversationTextFoldsOnlyLettersAndFindsNeedlesAcrossTheWholeFile)
{
    // 500 words with their spaces put 3500 characters before the needle, so a search that reads
    // only the beginning of the file misses it.
    QStringList turn;
    for (int i = 0; i < 500; ++i)
        turn.append(u"filler"_s);
    // Next to the letters: '@' and '[' fold to nothing else, and the needle sits at the very end.
    turn.append(u"AT@[Z] QUARTERLY ENDING"_s);
    store.add({ conversation(u"c"_s, ann, u"Untitled"_s, { { u"person"_s, turn.join(u' ') } }) });
    // In ASCII, '`' and '{' differ from '@' and '[' by the same single bit that separates lower
    // case from upper case. Folding by setting that bit on each byte would wrongly find "t`{z".
    // "endings" runs one letter past the end of the text.
    const struct
    {
        QString query;
        bool found;
    } cases[] = {
        { u"t@[z]"_s, true },
        { u"quarterly ending"_s, true },
        { u"QuArTeRlY"_s, true },
        { u"t`{z"_s, false },
        { u"t@[z}"_s, false },
        { u"endings"_s, false },
    };
    for (const auto &test : cases) {
        // A new store on the same directory has no earlier search to draw on, so both ways of
        // reading must agree for each query.
        const ChatArchiveStore fresh(store.root());
        EXPECT_EQ(fresh.search(test.query, ann, 50).size(), test.found ? 1 : 0) << test.query.toStdString();
        EXPECT_EQ(store.search(test.query, ann, 50).size(), test.found ? 1 : 0)
            << test.query.toStdString() << " (remembered bytes)";
    }
}

TEST(ChatArchiveSummary, thePreviewIsTheFirstLineThePersonSaidCutAt120Characters)
{
    struct Case
    {
        const char *name;
        QList<ChatArchiveEntry::Turn> turns;
        QString preview;
    };
    const QString exactly120 = QString(120, u'x');
    // The limit applies to the source text: 120 characters stay as they are, while 121 are cut to
    // 117 plus the ellipsis, 118 in all.
    const Case cases[] = {
        { "120 characters stay whole", { { u"person"_s, exactly120 } }, exactly120 },
        { "121 become 117 and an ellipsis", { { u"person"_s, exactly120 + u'y' } }, QString(117, u'x') + u"…"_s },
        { "empty lines first", { { u"assistant"_s, u"Hi"_s }, { u"person"_s, u"\n\nSecond\nThird"_s } }, u"Second"_s },
        { "no person turn", { { u"assistant"_s, u"Only me"_s } }, u"Only me"_s },
        { "no turns", {}, QString() },
        { "a carriage return and line feed do not split", { { u"person"_s, u"One\r\nTwo"_s } }, u"One\r\nTwo"_s },
    };
    for (const Case &c : cases) {
        ChatArchiveEntry entry = conversation(u"x"_s, ann, u"T"_s, c.turns);
        // Set again because the helper swaps an empty list for its default turns, which would
        // spoil the "no turns" row.
        entry.turns = c.turns;
        EXPECT_EQ(ChatArchiveSummary::of(entry).preview, c.preview) << c.name;
    }
}

} // namespace VELMORA_UNITY_ID
