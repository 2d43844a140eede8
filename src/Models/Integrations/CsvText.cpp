#include "Models/Integrations/CsvText.h"

namespace velmora::CsvText {

QList<QStringList> rows(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != u'"') {
                field += c;
                continue;
            }
            if (i + 1 < size && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
                continue;
            }
            // The closing quote; what follows is read outside quotes.
            quoted = false;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
        } else if (c == u'\n' || (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')) {
            if (c == u'\r')
                ++i;
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

} // namespace velmora::CsvText
