/*
 * Runs a dismissal journal against temporary folders and checks the files it leaves on disk. Each
 * test builds its own folder and journal, calls record, and reads the outcome back, so the tests
 * share no state. Between them they cover the line format, the trimming of a long file, the
 * separation of owners and a path that cannot be read. The journal's file name depends on its
 * current owner, so it has to be read again after setOwner.
 */
#include "AI/BlindSpotDismissalJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Splitting at newlines leaves an empty piece after the last newline, which is removed: "a\nb\n"
// gives three pieces and two lines. A file that could not be opened gives an empty list.
QList<QByteArray> linesOf(const QString &fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.endsWith('\n'));
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    return lines;
}

TEST(BlindSpotDismissalJournal, appendsOneCompactLinePerEventWithTheTitleCut)
{
    QTemporaryDir folder;
    // Neither of the two inner folders exists yet, so the journal has to create them for the
    // records to land.
    BlindSpotDismissalJournal journal(folder.path() + u"/nested/journal"_s);
    ASSERT_TRUE(journal.fileName());
    journal.record(u"asked"_s, QString(250, u'x'), u"risk"_s);
    journal.record(u"dismissed"_s, u"Budget owner"_s, u"missing_info"_s);

    const QList<QByteArray> lines = linesOf(*journal.fileName());
    ASSERT_EQ(lines.size(), 2);
    // No value in the first record holds a space, so one found here could only come from JSON
    // formatting.
    EXPECT_FALSE(lines.first().contains(' ')) << "compact";
    const QJsonObject asked = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(asked.size(), 4);
    EXPECT_EQ(asked.value(u"event"_s).toString(), u"asked"_s);
    EXPECT_EQ(asked.value(u"title"_s).toString(), QString(200, u'x'));
    EXPECT_EQ(asked.value(u"kind"_s).toString(), u"risk"_s);
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"_s)
                    .match(asked.value(u"ts"_s).toString())
                    .hasMatch());
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object().value(u"event"_s).toString(), u"dismissed"_s);
}

TEST(BlindSpotDismissalJournal, pastItsSizeCapKeepsTheNewerHalfOfItsLines)
{
    QTemporaryDir folder;
    BlindSpotDismissalJournal journal(folder.path());
    // 800 earlier lines of 250 bytes: the next line passes the cap.
    {
        // The block closes the file, and so flushes it, before record opens the same path. The
        // lines are not JSON, so trimming has to work on lines without parsing them.
        QFile file(*journal.fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int line = 0; line < 800; ++line)
            file.write(QByteArray(249, 'a') + '\n');
    }
    journal.record(u"asked"_s, QString(180, u'z'), u"advice"_s);

    const QList<QByteArray> lines = linesOf(*journal.fileName());
    EXPECT_LT(QFile(*journal.fileName()).size(), 200'000);
    // 801 / 2 rounds down to 400: 399 old lines and the new one stay, the oldest 401 go.
    EXPECT_EQ(lines.size(), 400) << "the newer half of the 801 lines";
    EXPECT_TRUE(lines.last().contains(QString(180, u'z').toUtf8())) << "the newest line stays";
}

TEST(BlindSpotDismissalJournal, eachAccountWritesItsOwnPrivateJournalWhichSignOutPurges)
{
    QTemporaryDir folder;
    BlindSpotDismissalJournal journal(folder.path());
    const QString device = *journal.fileName();
    journal.record(u"asked"_s, u"Device card"_s, u"risk"_s);

    // The id holds slashes and parent steps, so it cannot serve as a plain file name.
    journal.setOwner(u"account:../../escape"_s);
    const QString account = *journal.fileName();
    EXPECT_NE(account, device);
    EXPECT_TRUE(account.startsWith(folder.path() + u"/Accounts/"_s)) << qPrintable(account);
    journal.record(u"dismissed"_s, u"Account card"_s, u"advice"_s);
    ASSERT_EQ(linesOf(account).size(), 1);
    EXPECT_EQ(linesOf(device).size(), 1) << "the device's journal is not the account's";

    // Masks the group and other bits; the owner's own bits are left open.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(account) & others, QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(device) & others, QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(QFileInfo(account).path()) & others, QFileDevice::Permissions());

    // Purging takes the owner id and removes the account's folder with the file.
    EXPECT_TRUE(journal.purge(u"account:../../escape"_s));
    EXPECT_FALSE(QFile::exists(account));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(account).path()));
    EXPECT_TRUE(QFile::exists(device));
}

TEST(BlindSpotDismissalJournal, aJournalThatCannotBeReadIsNeverReplaced)
{
    QTemporaryDir folder;
    BlindSpotDismissalJournal journal(folder.path());
    // A folder where the file should be: it exists, and opening it for reading fails.
    ASSERT_TRUE(QDir().mkpath(*journal.fileName()));
    // The inner folder would be lost if the journal cleared the path and started afresh.
    ASSERT_TRUE(QDir().mkpath(*journal.fileName() + u"/kept"_s));
    journal.record(u"asked"_s, u"Budget owner"_s, u"risk"_s);
    EXPECT_TRUE(QFileInfo(*journal.fileName()).isDir());
    EXPECT_TRUE(QFileInfo::exists(*journal.fileName() + u"/kept"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
