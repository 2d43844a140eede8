#include "Context/ContextFolderScanner.h"
#include "Platform/FolderBookmark.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class FolderScan : public testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(u"Project"_s);
        ASSERT_TRUE(QDir().mkpath(root));
    }

    // Writes through the bytes of the name, so that names need not be UTF-8.
    QByteArray write(const QByteArray &relative, const QByteArray &bytes)
    {
        const QByteArray path = QFile::encodeName(root) + '/' + relative;
        const qsizetype slash = path.lastIndexOf('/');
        QDir().mkpath(QFile::decodeName(path.left(slash)));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path.constData();
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        return path;
    }
    QByteArray path(const QByteArray &relative) const { return QFile::encodeName(root) + '/' + relative; }
    void link(const QByteArray &target, const QByteArray &relative)
    {
        ASSERT_EQ(::symlink(target.constData(), path(relative).constData()), 0);
    }

    ContextFolderScanner::Result scan(TaskContext context = {})
    {
        const std::optional<QByteArray> bookmark = FolderBookmark::create(root);
        EXPECT_TRUE(bookmark);
        return runAsync(ContextFolderScanner::scan(context, bookmark.value_or(QByteArray())));
    }
    static QStringList names(const ContextFolderScanner::Result &result)
    {
        QStringList list;
        for (const ImportedContextFile &file : result.files)
            list.append(file.name);
        return list;
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(FolderScan, takesFilesNearestTheTopFirstAndPassesOverLinksHiddenEntriesAndToolFolders)
{
    write("notes.txt", "notes");
    write("README.md", "readme");
    write("docs/guide.md", "guide");
    write("file10.txt", "ten");
    write("file2.txt", "two");
    write("Makefile", "all:");
    write("notes", "no extension");
    write("photo.png", "not text");
    write(".hidden.txt", "hidden");
    for (const QByteArray folder : { ".git", "node_modules", "build", ".config", "vendor" })
        write(folder + "/inside.md", "tool " + folder);
    write("caf\xe9.txt", "latin-1 name"); // not UTF-8
    write("secrets.yaml", "token: abc");
    write("config/credentials.json", "{}");
    write("Service-Account-prod.json", "{}");
    const QByteArray outside = QFile::encodeName(dir.filePath(u"outside.txt"_s));
    QFile(QFile::decodeName(outside)).open(QIODevice::WriteOnly);
    link(outside, "outside-link.txt");
    link(path("notes.txt"), "inside-link.txt");
    link(path("docs"), "docs-link");
    link("nowhere.txt", "dangling.txt");
    ASSERT_EQ(::mkfifo(path("pipe.txt").constData(), 0644), 0);

    const ContextFolderScanner::Result result = scan();

    EXPECT_EQ(names(result),
        (QStringList { QString::fromUtf8("caf\xe9.txt"), u"file2.txt"_s, u"file10.txt"_s, u"Makefile"_s, u"notes.txt"_s,
            u"README.md"_s, u"docs/guide.md"_s }));
    EXPECT_EQ(result.files[0].text, u"latin-1 name"_s) << "read by the bytes it was found under";
    EXPECT_EQ(result.files[0].origin, ImportedContextOrigin::local);
    EXPECT_EQ(result.skipped,
        (QStringList { u"secrets.yaml"_s, u"Service-Account-prod.json"_s, u"config/credentials.json"_s }))
        << "secret stores are named, never read";
    // QDir removes by decoded names, which miss a name that is not UTF-8.
    ::unlink(path("caf\xe9.txt").constData());
}

TEST_F(FolderScan, budgetsOfFilesBytesAndCharactersLeaveTheRestListed)
{
    struct Case
    {
        const char *name;
        std::function<void(FolderScan &)> setUp;
        int files;
        QStringList skipped;
    };
    const auto many = [](FolderScan &scan) {
        for (int i = 10; i < 55; ++i)
            scan.write("f" + QByteArray::number(i) + ".txt", "file " + QByteArray::number(i));
    };
    const auto bigFirst = [](FolderScan &scan) {
        scan.write("a-big.log", QByteArray(3'000'000, 'x'));
        scan.write("b-small.txt", "small");
    };
    const auto fiveLarge = [](FolderScan &scan) {
        for (char c = 'a'; c <= 'e'; ++c)
            scan.write(QByteArray(1, c) + ".txt", QByteArray(ContextFolderScanner::kMaximumFileBytes, c));
        scan.write("f.txt", "later and small");
    };
    const auto failureCharged = [](FolderScan &scan) {
        // Blank text fails the import, and its bytes stay charged.
        for (char c = 'a'; c <= 'd'; ++c)
            scan.write(QByteArray(1, c) + ".txt", QByteArray(ContextFolderScanner::kMaximumFileBytes, ' '));
        scan.write("e.txt", "after four blank files");
    };
    const auto repeats = [](FolderScan &scan) {
        scan.write("a.txt", "same text");
        scan.write("b.txt", "  same text\n");
        scan.write("c.txt", "other text");
    };
    const Case cases[] = {
        { "45 files: the first 40", many, 40,
            { u"f50.txt"_s, u"f51.txt"_s, u"f52.txt"_s, u"f53.txt"_s, u"f54.txt"_s } },
        { "a 3 MB file is left out, a later small one read", bigFirst, 1, { u"a-big.log"_s } },
        { "five 2 MiB files: four fill the folder's bytes", fiveLarge, 4, { u"e.txt"_s, u"f.txt"_s } },
        { "a failed import uses up its bytes", failureCharged, 0,
            { u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s } },
        { "a repeated text is listed and not charged", repeats, 2, { u"b.txt"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        c.setUp(*this);
        const ContextFolderScanner::Result result = scan();
        EXPECT_EQ(result.files.size(), c.files);
        EXPECT_EQ(result.skipped, c.skipped);
    }
}

TEST_F(FolderScan, longTextsAreCutWithTheMarkerWithinWhatIsLeft)
{
    write("a.txt", QByteArray(50'000, 'a'));
    const ContextFolderScanner::Result first = scan();
    ASSERT_EQ(first.files.size(), 1);
    EXPECT_EQ(first.files[0].text, QString(39'986, u'a') + u"\n… (truncated)"_s);

    // 5 × 40,000 + 39,990 leaves 10 characters for the folder.
    for (char c = 'b'; c <= 'f'; ++c)
        write(QByteArray(1, c) + ".txt", QByteArray(40'000, c));
    write("g.txt", QByteArray(39'990, 'g'));
    write("h.txt", QByteArray(500, 'h'));
    QDir(root).remove(u"a.txt"_s);
    const ContextFolderScanner::Result full = scan();
    ASSERT_EQ(full.files.size(), 7);
    EXPECT_EQ(full.files.last().text, u"\n… (trunca"_s);
    EXPECT_EQ(ContextFolderScanner::truncated(u"e\u0301e\u0301e\u0301"_s, 2), u"\n…"_s) << "counted in characters";
    EXPECT_EQ(ContextFolderScanner::truncated(u"e\u0301e\u0301"_s, 2), u"e\u0301e\u0301"_s);
}

TEST_F(FolderScan, documentsAreReadByTheirReadersFromTheOpenFile)
{
    write("page.html", "<html><body><h1>Launch</h1><p>Plan &amp; budget</p></body></html>");
    write("memo.rtf", "{\\rtf1\\ansi Memo text}");
    write("data.json", "{\"key\": 1}");
    write("tool.py", "print('hi')");
    const ContextFolderScanner::Result result = scan();
    ASSERT_EQ(names(result), (QStringList { u"data.json"_s, u"memo.rtf"_s, u"page.html"_s, u"tool.py"_s }));
    EXPECT_EQ(result.files[3].text, u"print('hi')"_s);
    EXPECT_EQ(result.files[0].text, u"{\"key\": 1}"_s);
    EXPECT_EQ(result.files[1].text, u"Memo text"_s);
    EXPECT_TRUE(result.files[2].text.contains(u"Plan & budget"_s)) << result.files[2].text.toStdString();
    EXPECT_FALSE(result.files[2].text.contains(u"<p>"_s));
}

TEST_F(FolderScan, secretsInTextAreMaskedBeforeTheTextIsKept)
{
    write("deploy.md", "Deploy with password: Tr0ub4dor-and-3 on the host.");
    const ContextFolderScanner::Result result = scan();
    ASSERT_EQ(result.files.size(), 1);
    EXPECT_FALSE(result.files[0].text.contains(u"Tr0ub4dor"_s));
    EXPECT_TRUE(result.files[0].text.contains(u"[redacted]"_s));
    EXPECT_TRUE(result.files[0].text.startsWith(u"Deploy with password"_s));
}

TEST_F(FolderScan, onlyTheFileTheWalkFoundIsOpened)
{
    write("docs/plan.md", "plan");
    write("other.md", "other");
    const int folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const auto found = [&](const QByteArray &relative) {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(path(relative).constData(), &info), 0);
        return ContextFolderScanner::detail::FoundFile { relative, quint64(info.st_dev), quint64(info.st_ino) };
    };
    const auto opens = [&](const ContextFolderScanner::detail::FoundFile &file, qint64 allowance = 100) {
        const int fd = ContextFolderScanner::detail::openFound(folder, file, allowance);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    const ContextFolderScanner::detail::FoundFile plan = found("docs/plan.md");
    EXPECT_TRUE(opens(plan));
    EXPECT_FALSE(opens(plan, 3)) << "grown past its allowance";

    // Swapped for a link to another file: refused at the open, not followed.
    ASSERT_EQ(::rename(path("docs/plan.md").constData(), path("old-plan.md").constData()), 0);
    link(path("other.md"), "docs/plan.md");
    EXPECT_FALSE(opens(plan));
    // Swapped for a new file of the same name: another inode (the old file lives on elsewhere, or
    // the file system could hand its number to the new one).
    ::unlink(path("docs/plan.md").constData());
    write("docs/plan.md", "plan");
    EXPECT_FALSE(opens(plan));
    // Swapped for a FIFO: refused without blocking.
    ::unlink(path("docs/plan.md").constData());
    ASSERT_EQ(::mkfifo(path("docs/plan.md").constData(), 0644), 0);
    EXPECT_FALSE(opens(plan));
    // A folder on the way swapped for a link to a folder holding the same file.
    const ContextFolderScanner::detail::FoundFile other = found("other.md");
    ASSERT_EQ(::rename(path("docs").constData(), path("moved").constData()), 0);
    write("elsewhere/other.md", "x");
    ASSERT_EQ(::rename(path("other.md").constData(), path("elsewhere/other.md").constData()), 0);
    link(path("elsewhere"), "docs");
    EXPECT_FALSE(opens({ "docs/other.md", other.device, other.inode }));
    EXPECT_TRUE(opens({ "elsewhere/other.md", other.device, other.inode }));
    ::close(folder);
}

TEST_F(FolderScan, theWalkStopsAfterTwoThousandEntries)
{
    // 0.txt and the folder a come first, a's 2,000 entries use up the rest: b.txt is never reached.
    write("0.txt", "first");
    for (int i = 0; i < 2'000; ++i)
        write("a/" + QByteArray::number(i).rightJustified(4, '0') + ".bin", {});
    write("b.txt", "past the stop");
    EXPECT_EQ(names(scan()), QStringList { u"0.txt"_s });
}

TEST_F(FolderScan, aMissingOrReplacedFolderOrAnEmptyOneEndsAsItShould)
{
    EXPECT_EQ(names(scan()), QStringList());
    EXPECT_TRUE(scan().skipped.isEmpty()) << "an empty folder is a successful scan";

    const std::optional<QByteArray> bookmark = FolderBookmark::create(root);
    ASSERT_TRUE(bookmark);
    // The same path, another folder (the old one moved away, so that its inode stays taken).
    ASSERT_TRUE(QDir().rename(root, root + u"-old"_s));
    ASSERT_TRUE(QDir().mkpath(root));
    const auto error = [&](const QByteArray &data) {
        try {
            runAsync(ContextFolderScanner::scan(TaskContext(), data));
        } catch (const ContextFolderScanError &failure) {
            EXPECT_EQ(failure.kind(), ContextFolderScanError::Kind::unresolvable);
            return failure.userMessage();
        }
        return QString();
    };
    EXPECT_EQ(error(*bookmark), u"That folder is no longer accessible — re-attach it to grant access again."_s);
    EXPECT_FALSE(error("not a bookmark").isEmpty());
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_FALSE(error(*bookmark).isEmpty()) << "a deleted folder";
}

TEST_F(FolderScan, cancellingEndsTheScanWithoutAResult)
{
    for (int i = 0; i < 300; ++i)
        write(
            "d" + QByteArray::number(i % 10) + "/f" + QByteArray::number(i) + ".txt", "text " + QByteArray::number(i));
    const TaskContext before = TaskContext().child();
    before.cancel();
    EXPECT_THROW(scan(before), CancellationError);

    // Cancelled while it runs, wherever it is by then: the walk or the reads.
    const TaskContext during = TaskContext().child();
    QTimer::singleShot(0, [during] { during.cancel(); });
    EXPECT_THROW(scan(during), CancellationError);
}

} // namespace

} // namespace VELMORA_UNITY_ID
