#include "TranscriptExporter.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptExporter {

QString plainText(
    const QString &title, const QDateTime &date, const QList<TranscriptEntry> &entries, const QTimeZone &timeZone)
{
    const QLocale posix(QLocale::C);
    const QString trimmedTitle = title.trimmed();
    QStringList lines;
    lines << (trimmedTitle.isEmpty() ? u"Meeting transcript"_s : trimmedTitle);
    lines << posix.toString(date.toTimeZone(timeZone), u"dddd, d MMMM yyyy 'at' HH:mm"_s);
    lines << QString();
    for (const TranscriptEntry &entry : entries) {
        const QString text = entry.text().trimmed();
        if (text.isEmpty())
            continue;
        QString line = posix.toString(entry.timestamp().toTimeZone(timeZone), u"HH:mm:ss"_s) + u"  "_s;
        if (const std::optional<QString> label = entry.attributionLabel())
            line += *label + u": "_s;
        lines << line + text;
    }
    return lines.join(u'\n') + u'\n';
}

QString suggestedFilename(const QString &title, const QDateTime &date)
{
    QString base = title.trimmed();
    if (base.isEmpty())
        base = u"transcript"_s;
    static const QString reserved = u" /\\:?%*|\"<>"_s;
    for (QChar &c : base) {
        if (reserved.contains(c))
            c = u'-';
    }
    base.replace(u"--"_s, u"-"_s);
    qsizetype start = 0;
    qsizetype end = base.size();
    const auto trimmable = [](QChar c) { return c == u'-' || c == u'.'; };
    while (start < end && trimmable(base.at(start)))
        ++start;
    while (end > start && trimmable(base.at(end - 1)))
        --end;
    base = base.mid(start, end - start);
    if (base.isEmpty())
        base = u"transcript"_s;
    return base + u'-' + QLocale(QLocale::C).toString(date.toLocalTime().date(), u"yyyy-MM-dd"_s) + u".txt"_s;
}

} // namespace velmora::TranscriptExporter
