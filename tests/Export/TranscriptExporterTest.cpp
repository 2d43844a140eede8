#include "Export/TranscriptExporter.h"
#include "Export/AssistantDOCXExporter.h"

#include "support/OfficeConverter.h"

#include <QFile>

#include <QUuid>

#include <gtest/gtest.h>

#include <ctime>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Sets the process time zone for one test and puts the old one back.
class ZoneOverride
{
public:
    explicit ZoneOverride(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneOverride()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

TEST(TranscriptExporter, theTitleLineIsTrimmedAndTimesFollowTheGivenZone)
{
    const QDateTime date(QDate(2025, 11, 4), QTime(13, 5, 3), QTimeZone::utc());
    const QList<TranscriptEntry> lines {
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"hello\nthere "_s, date, u"Anna"_s),
    };
    EXPECT_EQ(TranscriptExporter::plainText(u" \n Weekly sync \t"_s, date, lines, QTimeZone::utc()),
        u"Weekly sync\nTuesday, 4 November 2025 at 13:05\n\n13:05:03  Anna: hello\nthere\n"_s);
    EXPECT_EQ(TranscriptExporter::plainText(u"Weekly sync"_s, date, lines, QTimeZone(3600)),
        u"Weekly sync\nTuesday, 4 November 2025 at 14:05\n\n14:05:03  Anna: hello\nthere\n"_s);
}

// The exported file, as the download button writes it (UTF-8, no byte-order mark), reads back from
// the office suite line for line: accents, an emoji, CJK and a line break inside an utterance.
TEST(TranscriptExporter, theSavedFileOpensInLibreOfficeWithEveryLineItsText)
{
    VELMORA_REQUIRE_OFFICE();
    const QDateTime date(QDate(2025, 11, 4), QTime(13, 5, 3), QTimeZone::utc());
    const QList<TranscriptEntry> lines {
        TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"Überblick – héllo \U0001F680"_s, date, u"Anna"_s),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"日本語のメモ\nand a second line"_s,
            date.addSecs(65), u"Marco"_s),
    };
    const QString text = TranscriptExporter::plainText(u"Weekly sync"_s, date, lines, QTimeZone::utc());
    QString error;
    const QStringList converted = test::OfficeConverter::convert(
        { { u"transcript.txt"_s, text.toUtf8() } }, u"txt:Text (encoded):UTF8"_s, {}, &error);
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    QFile file(converted.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString read = QString::fromUtf8(file.readAll());
    // The suite writes its own byte-order mark and may end lines with CR LF.
    if (read.startsWith(QChar(0xFEFF)))
        read.remove(0, 1);
    read.remove(u'\r');
    EXPECT_EQ(read, text);
}

// The file's day is the day the user lived the call, in their own zone.
TEST(TranscriptExporter, theFileDayIsTheDayInTheCurrentZone)
{
    const QDateTime lateUTC(QDate(2026, 3, 3), QTime(20, 0), QTimeZone::utc());
    const struct
    {
        const char *zone;
        QString name;
    } cases[] = {
        { "Pacific/Kiritimati", u"Sync-2026-03-04.txt"_s },
        { "America/Los_Angeles", u"Sync-2026-03-03.txt"_s },
        { "UTC", u"Sync-2026-03-03.txt"_s },
    };
    for (const auto &c : cases) {
        const ZoneOverride zone(c.zone);
        EXPECT_EQ(TranscriptExporter::suggestedFilename(u" Sync "_s, lateUTC), c.name) << c.zone;
    }
    const ZoneOverride zone("Pacific/Kiritimati");
    EXPECT_EQ(TranscriptExporter::suggestedFilename(u"a   b"_s, lateUTC), u"a--b-2026-03-04.txt"_s)
        << "one pass of pair replacement";
}

TEST(AssistantDOCXExporter, theFileDayIsTheDayInTheCurrentZone)
{
    const QDateTime lateUTC(QDate(2026, 3, 3), QTime(20, 0), QTimeZone::utc());
    const ZoneOverride zone("Pacific/Kiritimati");
    EXPECT_EQ(AssistantDOCXExporter::suggestedFilename(u"Plan"_s, lateUTC), u"Plan \u2014 2026-03-04.docx"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
