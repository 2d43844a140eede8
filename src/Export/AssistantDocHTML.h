#pragma once

#include "Models/AIExchange.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// An assistant answer with its prompt, blind spots and earlier exchanges as one HTML page for a
// Google Docs import. Every text is escaped; the answer's markdown becomes headings, bullet lists,
// paragraphs, bold and code spans, and nothing else of it is interpreted.
namespace AssistantDocHTML {

QString build(const QString &title, const QDateTime &date, const QString &prompt, const QString &answer,
    const QStringList &blindSpots, const QList<AIExchange> &earlierExchanges);

// "&", "<" and ">" as entities; quotes stay (no text goes into an attribute).
QString escaped(const QString &text);
QString markdownToHTML(const QString &markdown);
// Pairs of `marker` as `open` … `close`; an unpaired last marker stays literal.
QString replacePairs(const QString &text, const QString &marker, const QString &open, const QString &close);

} // namespace AssistantDocHTML

} // namespace velmora
