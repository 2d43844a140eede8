/*
 * Builds files, folders and archives in a temporary folder, hands their paths to planner::collect
 * and checks three results: the documents, the skipped entries with their reasons, and the budget
 * the run used up. The fixture writes the inputs and flattens the results into short strings, so
 * that a test can compare whole lists, order included. The cases go from walking folders through
 * size caps and nested zips to archives with false size records and office documents.
 */
#include "Integrations/HistoryImport/HistoryImportPlanner.h"

#include "support/OfficeConverter.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace velmora::test;
namespace planner = velmora::HistoryImportPlanner;

class HistoryImportCollect : public testing::Test
{
protected:
    // Missing parent folders are made first, because opening a QFile does not create them. The
    // file is closed when it goes out of scope, so the returned path can be read at once.
    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file of `size` bytes that takes no disk: the caps are checked before anything is read.
    QString sparse(const QString &relative, qint64 size)
    {
        const QString path = write(relative, {});
        // truncate() also lengthens a file, and the added range reads back as zero bytes.
        EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
        return path;
    }

    // The extension is the one the planner set, which can differ from the one in the name:
    // "deep.SRT" is listed with srt, and an extracted "standup.docx" with txt.
    static QStringList names(const QList<planner::Document> &documents)
    {
        QStringList found;
        for (const planner::Document &document : documents)
            found.append(document.name + u" ("_s + document.fileExtension + u")"_s);
        return found;
    }

    static QStringList reasons(const QList<planner::SkippedFile> &skipped)
    {
        QStringList found;
        for (const planner::SkippedFile &entry : skipped)
            found.append(entry.name + u": "_s + entry.reason);
        return found;
    }

    // Removed with all its content when the fixture is destroyed, so each test starts with an
    // empty folder.
    QTemporaryDir folder;
};

TEST_F(HistoryImportCollect, walksFoldersWithoutFollowingLinksAndReadsOnlyRegularFiles)
{
    const QByteArray vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Alice>Hi</v>\n";
    write(u"drop/meeting.vtt"_s, vtt);
    write(u"drop/meeting.mp3"_s, "ID3");
    // The hidden entries, user.json and the picture must disappear without a skipped line, while
    // the recording above is reported with a reason.
    write(u"drop/.hidden.txt"_s, "Alice: secret");
    write(u"drop/.cache/inside.txt"_s, "Alice: secret");
    write(u"drop/user.json"_s, "{}");
    write(u"drop/photo.png"_s, "png");
    write(u"drop/sub/deep.SRT"_s, "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    // This file lies outside the dropped folder, so only a followed link could bring its text in.
    // The three links try a file and a folder inside the drop, and a link that is dropped itself.
    const QString outside = write(u"outside/secret.txt"_s, "Alice: not for import");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                  QFile::encodeName(folder.filePath(u"drop/link.txt"_s)).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(folder.filePath(u"outside"_s)).constData(),
                  QFile::encodeName(folder.filePath(u"drop/linked-folder"_s)).constData()),
        0);
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a
    // collector that opened it that way would hang.
    const QString pipe = folder.filePath(u"drop/pipe.txt"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString droppedLink = folder.filePath(u"dropped-link.txt"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(droppedLink).constData()), 0);

    // The pipe is met twice, inside the folder and as a path of its own. Links and pipes found
    // while walking are passed over silently; those given directly are reported.
    const planner::Collection collected = planner::collect(
        { folder.filePath(u"drop"_s), folder.filePath(u"gone.txt"_s), pipe, droppedLink }, planner::Limits {});
    // Sorted so that the check does not depend on the order in which the folder is walked.
    QStringList found = names(collected.documents);
    found.sort();
    EXPECT_EQ(found, QStringList({ u"deep.SRT (srt)"_s, u"meeting.vtt (vtt)"_s }));
    for (const planner::Document &document : collected.documents)
        if (document.name == u"meeting.vtt"_s)
            EXPECT_EQ(document.data, vtt);
    // These follow the order of the paths given: first the folder's recording, then the missing
    // file, the pipe and the link.
    EXPECT_EQ(reasons(collected.skipped),
        QStringList({ u"meeting.mp3: recordings are not imported — export the transcript, not the audio"_s,
            u"gone.txt: the file is no longer there"_s, u"pipe.txt: could not be read"_s,
            u"dropped-link.txt: could not be read"_s }));
    // Only the two documents count; skipped entries use up none of the file budget.
    EXPECT_EQ(collected.budget.fileCount, 2);
}

TEST_F(HistoryImportCollect, capsAreCheckedBeforeReading)
{
    // The cap depends on the type: 65 MB is too much for a text file with its 64 MB limit, but
    // fine for JSON, which like a zip may have up to 400 MB.
    const planner::Collection collected = planner::collect(
        { sparse(u"long.txt"_s, 65LL << 20), sparse(u"export.json"_s, 65LL << 20), sparse(u"huge.json"_s, 401LL << 20),
            sparse(u"huge.zip"_s, 401LL << 20), write(u"fake.zip"_s, "not an archive") },
        planner::Limits {});
    EXPECT_EQ(names(collected.documents), QStringList({ u"export.json (json)"_s }));
    // The zero bytes come out at full length, so collecting does not judge whether the content is
    // valid JSON. value(0) gives an empty document if the list is empty, so the check fails
    // without crashing.
    EXPECT_EQ(collected.documents.value(0).data.size(), 65LL << 20);
    EXPECT_EQ(reasons(collected.skipped),
        QStringList({ u"long.txt: larger than 64 MB"_s, u"huge.json: larger than 400 MB"_s,
            u"huge.zip: larger than 400 MB — unzip it and pick the files"_s, u"fake.zip: not a zip we can open"_s }));
}

TEST_F(HistoryImportCollect, readsZipsOneLevelDeepAndLeavesTheExportsExtrasOut)
{
    // Three levels in all: the export holds inner.zip, which is opened, and that holds
    // innermost.zip, which is only reported.
    const QByteArray innermost = ZipWriter().add(u"too-deep.txt"_s, "Alice: hi").archive();
    // The trailing 8 is the zip format's method number for deflate.
    const QByteArray inner = ZipWriter()
                                 .add(u"talk.srt"_s, "1\n00:00:01,000 --> 00:00:02,000\nHi\n", 8)
                                 .add(u"innermost.zip"_s, innermost)
                                 .archive();
    ZipWriter outer;
    // Of these entries only conversations.json, meeting.vtt and the content of inner.zip lead to
    // documents. The others leave no skipped line, not even the recording, which would get one in
    // a plain folder.
    outer.add(u"export/conversations.json"_s, "[]", 8)
        .add(u"export/user.json"_s, "{}")
        .add(u"export/chat.html"_s, "<html>")
        .add(u"export/images/a.png"_s, "png")
        .add(u"__MACOSX/export/._conversations.json"_s, "junk")
        .add(u"export/.DS_Store"_s, "junk")
        .add(u"export/"_s, {})
        .add(u"calls/meeting.mp3"_s, "ID3")
        .add(u"calls/meeting.vtt"_s, "WEBVTT\n")
        .add(u"calls/inner.zip"_s, inner);
    // The payload is not a valid deflate stream, so the member is listed in the archive but fails
    // when it is unpacked.
    ZipMember broken {
        .name = "calls/broken.txt", .data = "Alice: hi", .method = 8, .payload = QByteArray("\xff\xff")
    };
    outer.add(broken);
    ZipMember brokenZip { .name = "calls/broken.zip", .data = inner, .method = 8, .payload = QByteArray("\xff\xff") };
    outer.add(brokenZip);
    const planner::Collection collected
        = planner::collect({ write(u"export.zip"_s, outer.archive()) }, planner::Limits {});
    // Names lose their folders inside the archive. talk.srt comes last because inner.zip is the
    // last readable entry.
    EXPECT_EQ(names(collected.documents),
        QStringList({ u"conversations.json (json)"_s, u"meeting.vtt (vtt)"_s, u"talk.srt (srt)"_s }));
    // Nothing inside is left out without a line: the zip too deep, the member and the inner zip
    // that would not unpack.
    EXPECT_EQ(reasons(collected.skipped),
        QStringList({ u"innermost.zip: a zip inside a zip inside a zip is not opened — unzip it and pick the files"_s,
            u"broken.txt: could not be unpacked"_s, u"broken.zip: could not be unpacked"_s }));
    // The three documents and broken.txt.
    EXPECT_EQ(collected.budget.fileCount, 4); // counted before unpacking
}

TEST_F(HistoryImportCollect, stopsAtTheRunsCapsAndSaysSo)
{
    // The limits are the number of files, then the bytes of text. The third file ends the run with
    // one line for everything left, not one per file.
    const planner::Collection files = planner::collect(
        { write(u"a.txt"_s, "a"), write(u"b.txt"_s, "b"), write(u"c.txt"_s, "c") }, planner::Limits { 2, 100 });
    EXPECT_EQ(files.documents.size(), 2);
    EXPECT_EQ(reasons(files.skipped),
        QStringList({ u"the rest: stopped at 2 files in one run — import the rest separately"_s }));

    // With 100 bytes allowed, the first member's 60 fit and the second would make 120.
    const QByteArray zip
        = ZipWriter().add(u"one.txt"_s, QByteArray(60, 'a')).add(u"two.txt"_s, QByteArray(60, 'b')).archive();
    const planner::Collection text = planner::collect({ write(u"two.zip"_s, zip) }, planner::Limits { 10, 100 });
    EXPECT_EQ(names(text.documents), QStringList({ u"one.txt (txt)"_s }));
    EXPECT_TRUE(text.budget.textLimitHit);
    // A cap of 100 bytes is shown in whole megabytes, hence the 0.
    EXPECT_EQ(
        reasons(text.skipped).value(0), u"the rest: stopped at 0 MB of text in one run — import the rest separately"_s);
}

// Crafted archives whose directory promises less than their members deliver: the run's text cap
// holds for the bytes handed out, whatever the records say.
TEST_F(HistoryImportCollect, zipsDeliverNoMoreTextThanTheRunAllows)
{
    const qint64 cap = 64 * 1024;
    const QByteArray large(200 * 1024, 'x');
    // Promises 10 bytes but carries 204,800, more than three times the cap of 65,536.
    ZipMember understated { .name = "understated.txt", .data = large, .declaredUncompressedSize = 10 };
    ZipWriter shared;
    const ZipMember first { .name = "0.txt", .data = QByteArray(30 * 1024, 'y'), .declaredUncompressedSize = 1 };
    shared.add(first);
    // Starts at 1 because member 0 owns the payload the others point to. The 50 records declare 50
    // bytes together but would unpack to 50 times 30 KiB, about 1.5 MB.
    for (int index = 1; index < 50; ++index) {
        shared.add({ .name = QByteArray::number(index) + ".txt",
            .data = first.data,
            .declaredUncompressedSize = 1,
            .sharesWith = 0 });
    }
    // inside.txt alone would fit, but the padding takes the inner zip over the cap and nothing
    // from it is delivered.
    const QByteArray inner = ZipWriter().add(u"inside.txt"_s, "Alice: hi").add(u"padding.txt"_s, large).archive();
    const QByteArray nested = ZipWriter().add(u"inner.zip"_s, inner, 8).archive();

    struct Case
    {
        const char *label;
        QByteArray zip;
        QStringList documents;
        QStringList skipped;
    };
    const QString rest = u"the rest: stopped at 0 MB of text in one run — import the rest separately"_s;
    // Shared payloads get the whole archive refused, so not even 0.txt comes out, although its 30
    // KiB are within the cap.
    const QList<Case> cases {
        { "a stored member longer than its record", ZipWriter().add(understated).archive(), {}, { rest } },
        { "records that share one payload", shared.archive(), {}, { u"drop.zip: not a zip we can open"_s } },
        { "an inner zip larger than the room left", nested, {}, { rest } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        const planner::Collection collected
            = planner::collect({ write(u"drop.zip"_s, test.zip) }, planner::Limits { 5000, cap });
        qint64 delivered = 0;
        for (const planner::Document &document : collected.documents)
            delivered += document.data.size();
        // The budget may count bytes that never became a document, but it must not count fewer
        // than were delivered, and neither figure may pass the cap.
        EXPECT_LE(delivered, cap);
        EXPECT_LE(collected.budget.byteCount, cap);
        EXPECT_GE(collected.budget.byteCount, delivered);
        EXPECT_EQ(names(collected.documents), test.documents);
        EXPECT_EQ(reasons(collected.skipped), test.skipped);
    }
}

TEST_F(HistoryImportCollect, documentsGiveTheirTextFromAFileOrFromInsideAZip)
{
    VELMORA_REQUIRE_OFFICE();
    QString error;
    // The docx is made from known text, so the line to look for after extraction is known too.
    const QStringList converted
        = OfficeConverter::convert({ { u"standup.txt"_s, "Alice Smith: Morning all\nBob: Hi\n" } }, u"docx"_s,
            u"Text (encoded):UTF8,LF,,,"_s, &error);
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    QFile docx(converted.first());
    ASSERT_TRUE(docx.open(QIODevice::ReadOnly));
    const QByteArray document = docx.readAll();
    // The same bytes are offered as a plain file and inside a zip, so both routes must extract the
    // same text.
    const QByteArray zip = ZipWriter().add(u"notes/standup.docx"_s, document, 8).archive();
    const planner::Collection collected = planner::collect(
        { write(u"standup.docx"_s, document), write(u"notes.zip"_s, zip), write(u"broken.docx"_s, "not a document") },
        planner::Limits {});
    // The name stays as it was, while the extension becomes txt because the data is now the
    // extracted text.
    ASSERT_EQ(names(collected.documents), QStringList({ u"standup.docx (txt)"_s, u"standup.docx (txt)"_s }));
    for (const planner::Document &extracted : collected.documents)
        EXPECT_TRUE(extracted.data.contains("Alice Smith: Morning all")) << extracted.data.toStdString();
    ASSERT_EQ(collected.skipped.size(), 1);
    // Only the presence of a reason is checked, not its wording.
    EXPECT_EQ(collected.skipped.first().name, u"broken.docx"_s);
    EXPECT_FALSE(collected.skipped.first().reason.isEmpty());
    // Nothing of the import is left in the shared temporary folder.
    EXPECT_TRUE(QDir::temp().entryList({ u"brindove-import-*"_s }).isEmpty());
}

} // namespace VELMORA_UNITY_ID
