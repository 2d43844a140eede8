#include "HistoryImportPlanner.h"

#include "Models/HistoryImport/TranscriptFileParsers.h"

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportPlanner {

bool Budget::admit(qint64 size)
{
    const bool fitsText = byteCount + size <= limits.maxBytes;
    if (fileCount < limits.maxFiles && !textLimitHit && fitsText) {
        ++fileCount;
        byteCount += size;
        return true;
    }
    textLimitHit = !fitsText;
    return false;
}

QString Budget::restReason() const
{
    if (textLimitHit)
        return u"stopped at "_s + QString::number(limits.maxBytes / 1'048'576)
            + u" MB of text in one run — import the rest separately"_s;
    return u"stopped at "_s + QString::number(limits.maxFiles) + u" files in one run — import the rest separately"_s;
}

std::optional<std::pair<QDateTime, bool>> dateFromFileName(const QString &name)
{
    namespace parsers = TranscriptFileParsers;
    if (const std::optional<QStringList> stamp = parsers::groups(uR"(GMT(\d{8})-(\d{6}))"_s, name);
        stamp && stamp->size() == 2) {
        const QDate date = QDate::fromString(stamp->at(0), u"yyyyMMdd"_s);
        const QTime time = QTime::fromString(stamp->at(1), u"HHmmss"_s);
        if (date.isValid() && time.isValid())
            return std::pair { QDateTime(date, time, Qt::UTC), false };
    }
    std::optional<QDateTime> day = parsers::dateInLine(name);
    if (!day)
        if (const std::optional<QStringList> parts = parsers::groups(uR"((\d{4})[_.](\d{2})[_.](\d{2}))"_s, name);
            parts && parts->size() == 3)
            day = parsers::dateInLine(parts->join(u'-'));
    if (!day)
        return std::nullopt;
    if (const std::optional<QStringList> time
        = parsers::groups(uR"(\d{4}[-/_.]\d{2}[-/_.]\d{2}[ _T-]+(\d{1,2})[.:h](\d{2})(?!\d))"_s, name);
        time && time->size() == 2) {
        bool hourRead = false;
        bool minuteRead = false;
        const int hour = time->at(0).toInt(&hourRead);
        const int minute = time->at(1).toInt(&minuteRead);
        if (hourRead && minuteRead && hour <= 23 && minute <= 59)
            if (const QDateTime at(day->date(), QTime(hour, minute), Qt::LocalTime); at.isValid())
                return std::pair { at, false };
    }
    return std::pair { *day, true };
}

QString titleFromFileName(const QString &name)
{
    QString title = name;
    for (const QString &pattern : { uR"(\d{4}[-_./]\d{2}[-_./]\d{2})"_s, uR"(\b\d{1,2}[.:]\d{2}(?:[.:]\d{2})?\b)"_s,
             uR"((?i)[\s_-]*(transcript|otter[\s_.]?ai|fireflies|granola|recording)[\s_-]*)"_s })
        if (const std::optional<QRegularExpression> expression = TranscriptFileParsers::compiled(pattern))
            title.replace(*expression, u" "_s);
    title.replace(u'_', u' ').replace(u"  "_s, u" "_s);
    const auto trimmedAway
        = [](QChar c) { return c == u' ' || c == u'-' || c == u'–' || c == u'—' || c == u'.' || c == u','; };
    qsizetype start = 0;
    qsizetype end = title.size();
    while (start < end && trimmedAway(title.at(start)))
        ++start;
    while (end > start && trimmedAway(title.at(end - 1)))
        --end;
    return start == end ? name : title.sliced(start, end - start);
}

} // namespace velmora::HistoryImportPlanner
