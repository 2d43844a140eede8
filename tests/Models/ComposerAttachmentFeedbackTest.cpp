/*
 * Checks the list of attachment items kept while picked files import, by staging URLs and then
 * feeding in results. stage appends an item per URL and returns the new ids, and those ids tie a
 * later finish or settle call to its own batch. A file that arrived turns ready and holds its
 * context file's id, an image or folder that arrived is removed, and an item without a result
 * turns failed. Items can be removed in between, so settling has to cope with ids whose item is
 * gone.
 */
#include "Models/ComposerAttachmentFeedback.h"

#include "Models/ImportedContextFile.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Feedback = ComposerAttachmentFeedback;
using Phase = Feedback::Phase;

// Nothing is created on disk; the item's name is expected to be the last part of the URL.
QUrl picked(const QString &name)
{
    return QUrl::fromLocalFile(u"/home/ana/Documents/"_s + name);
}

// A fresh id per call tells files of the same name apart, so a comparison with readyWith shows
// which entry an item took.
ImportedContextFile contextFile(const QString &name)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    return file;
}

// Reduces the items to their phase values in list order, so one comparison covers both how many
// are left and how each ended.
QList<Phase::Value> phases(const Feedback &feedback)
{
    QList<Phase::Value> values;
    for (const Feedback::Item &item : feedback.items)
        values.append(item.phase.value);
    return values;
}

// Both constants print as the same name, but here é is one code point (10 in total) and in the
// next it is e plus U+0301 (12 in total), so a plain QString comparison calls them different.
const QString precomposed = u"R\u00e9sum\u00e9.pdf"_s;
const QString decomposed = u"Re\u0301sume\u0301.pdf"_s;

TEST(ComposerAttachmentFeedback, stagesPickedFilesInOrderAfterTheItemsThere)
{
    Feedback feedback;
    // The item staged first shifts the second batch to indexes 1 to 3, hence the i + 1 in the
    // loop.
    const QList<QUuid> first = feedback.stage({ picked(u"notes.txt"_s) }, AttachKind::file);
    const QList<QUuid> ids = feedback.stage(
        { picked(u"Q3 plan.pdf"_s), picked(u"deck.pptx"_s), picked(u"budget.xlsx"_s) }, AttachKind::file);
    ASSERT_EQ(ids.size(), 3);
    ASSERT_EQ(feedback.items.size(), 4);
    EXPECT_EQ(feedback.items[0].id, first.value(0));
    const QStringList names { u"Q3 plan.pdf"_s, u"deck.pptx"_s, u"budget.xlsx"_s };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(feedback.items[i + 1].id, ids[i]);
        EXPECT_EQ(feedback.items[i + 1].name, names[i]);
        EXPECT_EQ(feedback.items[i + 1].kind, Feedback::Kind::file);
        // A default Phase means importing, so an item counts as unfinished from the moment it is
        // staged.
        EXPECT_EQ(feedback.items[i + 1].phase, Phase {});
    }
    EXPECT_EQ(feedback.stage({ QUrl::fromLocalFile(u"/home/ana/Slides/"_s) }, AttachKind::folder).size(), 1);
    EXPECT_EQ(feedback.items.last().name, u"Slides"_s) << "a folder picked with a trailing slash keeps its name";

    const Feedback before = feedback;
    EXPECT_TRUE(feedback.stage({}, AttachKind::image).isEmpty());
    EXPECT_EQ(feedback, before);
}

// One staged item of `picked` against the context files named `arrived`.
TEST(ComposerAttachmentFeedback, settlesContextFilesByNameUpToUnicodeForm)
{
    struct Case
    {
        const char *what;
        QString picked;
        QStringList arrived;
        bool ready;
    };
    // Composed and decomposed spellings must match in either direction, while a changed letter
    // case or extension leaves the item failed.
    const Case cases[] = {
        { "the same name", u"Q3 plan.pdf"_s, { u"Q3 plan.pdf"_s }, true },
        { "nothing arrived", u"Q3 plan.pdf"_s, {}, false },
        { "another letter case", u"Q3 plan.pdf"_s, { u"q3 plan.pdf"_s }, false },
        { "another character", u"Q3 plan.pdf"_s, { u"Q3 plan.docx"_s }, false },
        { "picked in NFD, stored in NFC", decomposed, { precomposed }, true },
        { "picked in NFC, stored in NFD", precomposed, { decomposed }, true },
        { "the match among others", u"deck.pptx"_s, { u"notes.txt"_s, u"deck.pptx"_s }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Feedback feedback;
        const QList<QUuid> ids = feedback.stage({ picked(c.picked) }, AttachKind::file);
        QList<ImportedContextFile> imported;
        for (const QString &name : c.arrived)
            imported.append(contextFile(name));
        feedback.finishContext(ids, imported);
        ASSERT_EQ(feedback.items.size(), 1);
        // The ready cases list their match last, so constLast is the expected entry; a new ready
        // case has to keep that order.
        if (c.ready)
            EXPECT_EQ(feedback.items[0].phase, Phase::readyWith(imported.constLast().id));
        else
            EXPECT_EQ(feedback.items[0].phase.value, Phase::failed);
        // Failed counts as finished too, so no case may leave an importing item behind.
        EXPECT_FALSE(feedback.hasImportingItems());
    }
}

TEST(ComposerAttachmentFeedback, eachArrivedFileSettlesOneItem)
{
    Feedback feedback;
    const QList<QUuid> ids
        = feedback.stage({ picked(u"notes.txt"_s), picked(u"notes.txt"_s), picked(u"deck.pptx"_s) }, AttachKind::file);
    const ImportedContextFile notes = contextFile(u"notes.txt"_s);
    // One entry meets three ids: the first notes.txt uses it up, the second finds none left, and
    // deck.pptx had no entry to begin with.
    feedback.finishContext(ids, { notes });
    EXPECT_EQ(feedback.items[0].phase, Phase::readyWith(notes.id)) << "the first id of the name wins";
    EXPECT_EQ(phases(feedback), (QList<Phase::Value> { Phase::ready, Phase::failed, Phase::failed }));

    // An item removed before the settling is skipped; its entry stays for a later id of its name.
    Feedback withdrawn;
    const QList<QUuid> both = withdrawn.stage({ picked(u"notes.txt"_s), picked(u"notes.txt"_s) }, AttachKind::file);
    withdrawn.remove(both[0]);
    // both[0] no longer has an item, so its id must not use up the entry; if it did, both[1] would
    // end as failed.
    withdrawn.finishContext(both, { notes });
    ASSERT_EQ(withdrawn.items.size(), 1);
    EXPECT_EQ(withdrawn.items[0].phase, Phase::readyWith(notes.id));

    // Items of another batch keep their phase even when a file of their name arrived.
    Feedback batches;
    const QList<QUuid> earlier = batches.stage({ picked(u"notes.txt"_s) }, AttachKind::file);
    const QList<QUuid> later = batches.stage({ picked(u"deck.pptx"_s) }, AttachKind::file);
    // The notes entry has an item of its name, but that item's id is not among those passed, so
    // the entry goes unclaimed.
    batches.finishContext(later, { notes, contextFile(u"deck.pptx"_s) });
    EXPECT_EQ(phases(batches), (QList<Phase::Value> { Phase::importing, Phase::ready }));
    EXPECT_EQ(batches.items[0].id, earlier[0]);
}

TEST(ComposerAttachmentFeedback, imagesAndFoldersThatArriveLeaveTheList)
{
    Feedback feedback;
    const QList<QUuid> images
        = feedback.stage({ picked(u"whiteboard.png"_s), picked(u"broken.png"_s) }, AttachKind::image);
    const QList<QUuid> folders = feedback.stage({ QUrl::fromLocalFile(u"/home/ana/Slides"_s) }, AttachKind::folder);
    // whiteboard.png has an entry and its item goes; broken.png has none, so it stays as failed
    // and moves up to index 0.
    feedback.finishImages(images, { { QUuid::createUuid(), u"whiteboard.png"_s, QByteArray("PNG") } });
    ASSERT_EQ(feedback.items.size(), 2);
    EXPECT_EQ(feedback.items[0].name, u"broken.png"_s);
    EXPECT_EQ(feedback.items[0].phase.value, Phase::failed);
    EXPECT_TRUE(feedback.hasImportingItems()) << "the folder still imports";

    feedback.finishFolders(folders, { u"Slides"_s });
    EXPECT_EQ(feedback.items.size(), 1);
    EXPECT_FALSE(feedback.hasImportingItems());

    const QList<QUuid> missing = feedback.stage({ QUrl::fromLocalFile(u"/home/ana/Old"_s) }, AttachKind::folder);
    // An empty result still settles the batch: the new folder fails and joins broken.png, which
    // kept its failed phase through both folder calls.
    feedback.finishFolders(missing, {});
    EXPECT_EQ(phases(feedback), (QList<Phase::Value> { Phase::failed, Phase::failed }));
}

TEST(ComposerAttachmentFeedback, mediaImportingAndPruningOfReadyItems)
{
    Feedback feedback;
    feedback.stage({ picked(u"whiteboard.png"_s) }, AttachKind::image);
    const QList<QUuid> docs = feedback.stage({ picked(u"deck.pptx"_s), picked(u"gone.pdf"_s) }, AttachKind::file);
    EXPECT_TRUE(feedback.hasImportingItems());
    EXPECT_FALSE(feedback.hasImportingMedia()) << "images, files and folders are not media";

    const QList<QUuid> media = feedback.stage({ picked(u"standup.m4a"_s) }, AttachKind::audio);
    EXPECT_TRUE(feedback.hasImportingMedia());
    const ImportedContextFile recording = contextFile(u"standup.m4a"_s);
    // Settling the recording alone ends the media import, although the image and both documents
    // are still importing at this point.
    feedback.finishContext(media, { recording });
    EXPECT_FALSE(feedback.hasImportingMedia());

    const ImportedContextFile deck = contextFile(u"deck.pptx"_s);
    feedback.finishContext(docs, { deck });
    // The deck leaves the call elsewhere: its ready item goes, the failed and importing ones stay.
    feedback.pruneReady({ recording.id });
    // Of four items deck.pptx alone is gone: it was ready and its id is not in the list, whereas
    // standup.m4a is ready and listed.
    ASSERT_EQ(feedback.items.size(), 3);
    EXPECT_EQ(feedback.items[0].name, u"whiteboard.png"_s);
    EXPECT_EQ(feedback.items[1].name, u"gone.pdf"_s);
    EXPECT_EQ(feedback.items[2].name, u"standup.m4a"_s);
}

TEST(ComposerAttachmentFeedback, settlesAnItemByWhatTheStoreSaysItAdded)
{
    struct Case
    {
        const char *what;
        AttachKind kind;
        bool added;
        std::optional<Phase::Value> phase; // none: the item left the list
    };
    const Case cases[] = {
        { "a file that arrived", AttachKind::file, true, Phase::ready },
        { "a video that arrived", AttachKind::video, true, Phase::ready },
        { "an image that arrived", AttachKind::image, true, std::nullopt },
        { "a folder that arrived", AttachKind::folder, true, std::nullopt },
        { "an audio file refused", AttachKind::audio, false, Phase::failed },
        { "an image refused", AttachKind::image, false, Phase::failed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Feedback feedback;
        // The store may list it under another form of the name: the id decides.
        const QUuid id = feedback.stage({ picked(decomposed) }, c.kind).value(0);
        const QUuid entry = QUuid::createUuid();
        // An entry id means added and nullopt means refused. No name is compared here, unlike in
        // finishContext, so one picked name can serve all kinds, even audio and folders.
        feedback.settle(id, c.added ? std::optional(entry) : std::nullopt);
        if (!c.phase) {
            EXPECT_TRUE(feedback.items.isEmpty());
            continue;
        }
        ASSERT_EQ(feedback.items.size(), 1);
        EXPECT_EQ(feedback.items[0].phase.value, *c.phase);
        // The ready item has to hold exactly the id given to settle, since pruneReady goes by that
        // id when it decides what to keep.
        if (*c.phase == Phase::ready)
            EXPECT_EQ(feedback.items[0].phase.contextFileID, entry);
    }
    Feedback empty;
    empty.settle(QUuid::createUuid(), QUuid::createUuid());
    EXPECT_TRUE(empty.items.isEmpty()) << "an item removed meanwhile is not brought back";
}

} // namespace

} // namespace VELMORA_UNITY_ID
