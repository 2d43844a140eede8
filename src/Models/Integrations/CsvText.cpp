#include "Models/Integrations/CsvText.h"

namespace velmora::CsvText {

QList<QStringList> rows(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QChar *const data = text.constData();
    const qsizetype size = text.size();
    // Runs of plain characters go into the field in one append each.
    qsizetype run = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > run)
            field.append(data + run, end - run);
    };
    qsizetype i = 0;
    while (i < size) {
        const QChar c = data[i];
        if (quoted) {
            if (c != u'"') {
                ++i;
                continue;
            }
            flushRun(i);
            if (i + 1 < size && data[i + 1] == u'"') {
                // A doubled quote is one quote of the field.
                field += u'"';
                i += 2;
                run = i;
                continue;
            }
            // The closing quote; what follows is read outside quotes.
            quoted = false;
            run = ++i;
            continue;
        }
        if (c == u'"') {
            flushRun(i);
            quoted = true;
            run = ++i;
        } else if (c == u',') {
            flushRun(i);
            row.append(field);
            field.clear();
            run = ++i;
        } else if (c == u'\n' || (c == u'\r' && i + 1 < size && data[i + 1] == u'\n')) {
            flushRun(i);
            i += c == u'\r' ? 2 : 1;
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            run = i;
        } else if (c == u'\r') {
            // A lone carriage return outside quotes is dropped.
            flushRun(i);
            run = ++i;
        } else {
            ++i;
        }
    }
    flushRun(size);
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

} // namespace velmora::CsvText
