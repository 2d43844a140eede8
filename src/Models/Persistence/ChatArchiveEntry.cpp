/*
 * Writes archived chats and their summaries to JSON, reads them back, and derives a summary from a
 * full entry. The summary replaces the turns with a character count and a one-line preview and
 * leaves out importedAt, so an entry cannot be rebuilt from it. Each toJson() and its fromJson()
 * share the same field names, and these must change together for written data to be read back.
 */
#include "Models/Persistence/ChatArchiveEntry.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject ChatArchiveEntry::Turn::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"speaker"_s, speaker).set(u"text"_s, text);
    return writer.object();
}

ChatArchiveEntry::Turn ChatArchiveEntry::Turn::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Turn { .speaker = reader.string(u"speaker"_s), .text = reader.string(u"text"_s) };
}

// Adds up the turn texts alone; speakers and the title do not count, and an entry without turns
// gives 0.
qsizetype ChatArchiveEntry::characterCount() const
{
    qsizetype count = 0;
    for (const Turn &turn : turns)
        count += text::characterCount(turn.text);
    return count;
}

QJsonObject ChatArchiveEntry::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"source"_s, source)
        .set(u"ownerAccountID"_s, ownerAccountID)
        .set(u"title"_s, title)
        .setOptional(u"updated"_s, updated)
        .setArray(u"turns"_s, turns)
        .set(u"importedAt"_s, importedAt)
        .setOptional(u"batchID"_s, batchID);
    return writer.object();
}

ChatArchiveEntry ChatArchiveEntry::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Designated initializers must follow the order in which the struct declares its fields, so
    // moving a field there means moving it here.
    return ChatArchiveEntry {
        .id = reader.string(u"id"_s),
        .source = reader.string(u"source"_s),
        .ownerAccountID = reader.string(u"ownerAccountID"_s),
        .title = reader.string(u"title"_s),
        .updated = reader.optionalDate(u"updated"_s),
        .turns = json::toList(reader.array(u"turns"_s, &Turn::fromJson)),
        .importedAt = reader.date(u"importedAt"_s),
        .batchID = reader.optionalUuid(u"batchID"_s),
    };
}

ChatArchiveSummary ChatArchiveSummary::of(const ChatArchiveEntry &entry)
{
    QString text;
    bool found = false;
    for (const ChatArchiveEntry::Turn &turn : entry.turns) {
        // The first "person" turn wins even when its text is empty, because found and not the text
        // decides. Another speaker's first turn is used only when no such turn exists.
        if (turn.speaker == u"person"_s) {
            text = turn.text;
            found = true;
            break;
        }
    }
    if (!found && !entry.turns.isEmpty())
        text = entry.turns.first().text;
    // Only a lone line feed separates lines: "\r\n" is one character that is not a line feed.
    QString line = text;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        // A line feed right after a carriage return does not stop the scan: "a\r\nb\nc" gives
        // "a\r\nb" as its first line.
        while (end < text.size() && !(text.at(end) == u'\n' && (end == 0 || text.at(end - 1) != u'\r')))
            ++end;
        // Empty lines are skipped, so "\n\nHi" gives "Hi". When no line has content, line keeps
        // the whole text it was set to above.
        if (end > start) {
            line = text.mid(start, end - start);
            break;
        }
        start = end + 1;
    }
    // A line of 120 characters stays whole; one of 121 is cut to 117 plus the ellipsis, 118 in
    // all.
    if (text::characterCount(line) > 120)
        line = text::prefixCharacters(line, 117) + u"…"_s;
    return ChatArchiveSummary {
        .id = entry.id,
        .source = entry.source,
        .ownerAccountID = entry.ownerAccountID,
        .title = entry.title,
        .updated = entry.updated,
        .characterCount = entry.characterCount(),
        .preview = line,
        .batchID = entry.batchID,
    };
}

QJsonObject ChatArchiveSummary::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"source"_s, source)
        .set(u"ownerAccountID"_s, ownerAccountID)
        .set(u"title"_s, title)
        .setOptional(u"updated"_s, updated)
        .set(u"characterCount"_s, characterCount)
        .set(u"preview"_s, preview)
        .setOptional(u"batchID"_s, batchID);
    return writer.object();
}

ChatArchiveSummary ChatArchiveSummary::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The count and preview are taken as stored, since a summary carries no turns to compute them
    // from again.
    return ChatArchiveSummary {
        .id = reader.string(u"id"_s),
        .source = reader.string(u"source"_s),
        .ownerAccountID = reader.string(u"ownerAccountID"_s),
        .title = reader.string(u"title"_s),
        .updated = reader.optionalDate(u"updated"_s),
        .characterCount = reader.integer(u"characterCount"_s),
        .preview = reader.string(u"preview"_s),
        .batchID = reader.optionalUuid(u"batchID"_s),
    };
}

} // namespace velmora
