/*
 * Checks which files the chat import accepts for scanning and how many conversations it finds in
 * them. The fixture writes small files into a temporary folder, and scanFile is run to its end
 * through runAsync. A file that is refused is reported as zero conversations, not as an error,
 * while a cancelled scan throws.
 */
#include "Context/AIDialogImport.h"
#include "Platform/Async/Errors.h"
#include "support/RunAsync.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AIDialogImport;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Forms exactly one conversation when scanned. The damaged files start with it, so a count of 0
// means that the whole file was refused, not that nothing was found in it.
const QByteArray transcript = "You said: hi\nChatGPT said: hello\n";

class ChatFileScan : public ::testing::Test
{
protected:
    // Writes the file and returns its path, so a case table can create its input in place.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        write(path, bytes);
        return path;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir { QDir::tempPath() + u"/chat-scan-XXXXXX"_s };
};

TEST_F(ChatFileScan, onlyARegularFileOfUtf8TextWithinTheLimitIsScanned)
{
    // The pipe has no writer, so an ordinary blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"pipe"_s)).constData(), 0600), 0);
    QFile oversized(path(u"oversized.txt"_s));
    ASSERT_TRUE(oversized.open(QIODevice::WriteOnly));
    oversized.write(transcript);
    // One byte over the limit is the smallest size that must be refused, even though the file
    // opens with a valid transcript.
    ASSERT_TRUE(oversized.resize(scanFileLimit + 1)); // sparse: nothing is written past the transcript
    oversized.close();
    struct Case
    {
        const char *name;
        QString path;
        qsizetype conversations;
    };
    const Case cases[] = {
        { "UTF-8 text", file(u"chat.txt"_s, transcript), 1 },
        { "a byte-order mark is passed over", file(u"bom.txt"_s, "\xEF\xBB\xBF" + transcript), 1 },
        { "a zero byte means binary", file(u"nul.txt"_s, transcript + '\0'), 0 },
        { "broken UTF-8", file(u"latin1.txt"_s, transcript + "caf\xe9"), 0 },
        { "an overlong form", file(u"overlong.txt"_s, transcript + "\xc0\xaf"), 0 },
        { "an encoded surrogate", file(u"surrogate.txt"_s, transcript + "\xed\xa0\x80"), 0 },
        { "a sequence cut at the end", file(u"cut.txt"_s, transcript + "\xe2\x80"), 0 },
        { "a FIFO is never opened for reading in earnest", path(u"pipe"_s), 0 },
        { "a folder", path(u"."_s), 0 },
        { "a missing file", path(u"missing.txt"_s), 0 },
        { "over the limit", path(u"oversized.txt"_s), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportScan found = runAsync(scanFile(TaskContext(), c.path));
        EXPECT_EQ(found.conversations.size(), c.conversations);
    }
    const ExportScan multibyte = runAsync(scanFile(TaskContext(), file(u"accents.txt"_s, "you: café 👍🏽\nai: ok")));
    ASSERT_EQ(multibyte.conversations.size(), 1);
    // The title comes from the first message without its "you:" prefix, and the accent and the
    // emoji with its skin tone come through whole.
    EXPECT_EQ(multibyte.conversations.at(0).title, u"café 👍🏽"_s);
}

TEST_F(ChatFileScan, aCancelledScanThrowsAndReadsNothing)
{
    // Cancelled before the scan starts and given a file that would otherwise scan well, so the
    // exception can only come from the cancellation.
    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_THROW(runAsync(scanFile(cancelled, file(u"chat.txt"_s, transcript))), CancellationError);
}

} // namespace

} // namespace VELMORA_UNITY_ID
