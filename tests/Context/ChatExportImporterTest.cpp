/*
 * Feeds whole export files, as bytes, to parse() and compares the single text document made from
 * them. The builders shape nodes and conversations, json() gives the bytes, and encoded() recodes
 * them for the encoding cases. An expected document opens with a line of counts and the shared
 * closing note; a section per conversation follows, newest first and undated ones last. Days in
 * headings are computed in the local time zone here as well, so the expectations do not assume one
 * zone.
 */
#include "Context/ChatExportImporter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::ChatExportImporter;
using namespace Qt::StringLiterals;

namespace {

// Follows the counts in the document's first line and begins with that line's full stop, so a cut
// at the first line feed keeps the stop.
const QString closing
    = u".\nOlder conversations are NOT included — re-export or trim before importing if you need them."_s;

QJsonObject node(const QString &role, const QJsonArray &parts, std::optional<double> time = std::nullopt)
{
    QJsonObject message { { u"author"_s, QJsonObject { { u"role"_s, role } } },
        { u"content"_s, QJsonObject { { u"parts"_s, parts } } } };
    if (time)
        message.insert(u"create_time"_s, *time);
    return { { u"message"_s, message } };
}

// A ChatGPT conversation object; nodes are keyed so that the mapping's order is theirs.
QJsonObject chatGPT(std::optional<QString> title, std::optional<double> created, const QList<QJsonObject> &nodes)
{
    QJsonObject mapping;
    for (qsizetype index = 0; index < nodes.size(); ++index)
        mapping.insert(u"n%1"_s.arg(index, 3, 10, QChar(u'0')), nodes.at(index));
    QJsonObject conversation { { u"mapping"_s, mapping } };
    if (title)
        conversation.insert(u"title"_s, *title);
    if (created)
        conversation.insert(u"create_time"_s, *created);
    return conversation;
}

QJsonObject chatGPTPair(const QString &title, double created, const QString &question, const QString &answer)
{
    return chatGPT(
        title, created, { node(u"user"_s, { question }, created), node(u"assistant"_s, { answer }, created + 1) });
}

QJsonObject claude(std::optional<QString> name, std::optional<QString> createdAt, const QJsonArray &messages)
{
    QJsonObject conversation { { u"chat_messages"_s, messages } };
    if (name)
        conversation.insert(u"name"_s, *name);
    if (createdAt)
        conversation.insert(u"created_at"_s, *createdAt);
    return conversation;
}

QByteArray json(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray encoded(const QByteArray &utf8, QStringConverter::Encoding encoding, bool byteOrderMark)
{
    QStringEncoder encoder(
        encoding, byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(QString::fromUtf8(utf8));
}

const QJsonArray smallExport { chatGPTPair(u"Plan"_s, 1709640000, u"Hi"_s, u"Hello"_s) };
// Set up at run time from closing, so it must stay below it: within one source file such constants
// are initialised in the order of their definitions. The instant is 2024-03-05 12:00 UTC, and its
// day is taken in the local zone.
const QString smallExportText = u"ChatGPT export — 1 of 1 conversations"_s + closing + u"\n\n## Plan · "_s
    + QLocale().toString(QDateTime::fromSecsSinceEpoch(1709640000).toLocalTime().date(), u"yyyy-MM-dd")
    + u"\n\nUser: Hi\nAssistant: Hello"_s;

} // namespace

// A file is accepted whole or gives no value. It has one format: a mapping in some element makes
// it ChatGPT, and a Claude element beside it then adds nothing, even where the ChatGPT element has
// no text.
TEST(ChatExportImporter, onlyAWholeExportOfOneFormatInAKnownEncodingIsRead)
{
    const QByteArray utf8 = json(smallExport);
    // "Hi" occurs once in these bytes, as the question, so a change there leaves the JSON around
    // it intact and the refusal is due to that change alone.
    QByteArray withNul = utf8;
    withNul.insert(utf8.indexOf("Hi"), '\0');
    QByteArray badUtf8 = utf8;
    badUtf8.replace("Hi", "H\xff");
    const QJsonObject claudeHello
        = claude(u"Chat"_s, std::nullopt, { QJsonObject { { u"sender"_s, u"human"_s }, { u"text"_s, u"hello"_s } } });
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::optional<Source> source;
    };
    // Cutting one byte off UTF-16 leaves half a code unit at the end. Escaped surrogates must form
    // a pair, high before low; the accepted row ends in an escaped backslash followed by the plain
    // letters ud800, which is no surrogate. An object as root is refused here even with a
    // conversations array in it.
    const Case cases[] = {
        { "UTF-8", utf8, Source::chatGPT },
        { "UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, Source::chatGPT },
        { "UTF-16LE with a byte-order mark", encoded(utf8, QStringConverter::Utf16LE, true), Source::chatGPT },
        { "UTF-16BE without one", encoded(utf8, QStringConverter::Utf16BE, false), Source::chatGPT },
        { "UTF-32LE without one", encoded(utf8, QStringConverter::Utf32LE, false), Source::chatGPT },
        { "UTF-32BE with one", encoded(utf8, QStringConverter::Utf32BE, true), Source::chatGPT },
        { "UTF-16 cut inside a unit", encoded(utf8, QStringConverter::Utf16LE, true).chopped(1), std::nullopt },
        { "a zero byte in UTF-8", withNul, std::nullopt },
        { "broken UTF-8", badUtf8, std::nullopt },
        { "a lone surrogate escaped", QByteArray(utf8).replace("Hi", "H\\ud83d"), std::nullopt },
        { "a low surrogate first", QByteArray(utf8).replace("Hi", "\\udc00\\ud83d"), std::nullopt },
        { "a pair escaped", QByteArray(utf8).replace("Hi", "\\ud83d\\udc4d \\\\ud800"), Source::chatGPT },
        { "not JSON", "[{\"mapping\":", std::nullopt },
        { "empty", "", std::nullopt },
        { "a root object holding the conversations",
            QJsonDocument(QJsonObject { { u"conversations"_s, smallExport } }).toJson(), std::nullopt },
        { "an empty array", "[]", std::nullopt },
        { "an element that is not an object", json(QJsonArray { smallExport.at(0), 3 }), std::nullopt },
        { "objects of neither format", json({ QJsonObject { { u"uuid"_s, u"p"_s } } }), std::nullopt },
        { "a Claude export", json({ claudeHello }), Source::claude },
        { "a mapping anywhere makes it ChatGPT, and its Claude element yields nothing",
            json({ claudeHello, smallExport.at(0) }), Source::chatGPT },
        { "a ChatGPT export without text is not read as Claude",
            json({ claudeHello, chatGPT(u"Setup"_s, 1, { node(u"system"_s, { u"Be brief"_s }) }) }), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Export> read = parse(c.bytes);
        ASSERT_EQ(read.has_value(), c.source.has_value());
        if (read)
            EXPECT_EQ(read->source, *c.source);
    }
    // The table's third row has already accepted these bytes, and a failure there would have ended
    // the test, so the result is read without a check.
    EXPECT_EQ(parse(encoded(utf8, QStringConverter::Utf16LE, true))->text, smallExportText);
}

TEST(ChatExportImporter, aChatGPTExportKeepsEveryRoleButSystemAndToolAndOnlyStringParts)
{
    // Role names are matched exactly: system and tool are dropped, while System with a capital,
    // and critic, come out as Assistant. Strings are joined with a line feed; the number and the
    // object are skipped, so the message at time 3 vanishes. The message without a time leads,
    // then 10, 15 and 20.
    const QJsonObject untitled = chatGPT(std::nullopt, std::nullopt,
        { node(u"assistant"_s, { u"Later"_s }, 20), node(u"critic"_s, { u"  Checked\n"_s }, 10),
            node(u"System"_s, { u"Kept"_s }, 15), node(u"system"_s, { u"Dropped"_s }, 1),
            node(u"tool"_s, { u"Dropped"_s }, 2), node(u"user"_s, { QJsonObject { { u"text"_s, u"object"_s } } }, 3),
            node(u"user"_s, { u"First"_s, 7, u"line two"_s }) });
    // An empty title stays empty and leaves a bare heading, whereas the missing title above
    // becomes "Untitled conversation".
    const QJsonObject emptyTitle = chatGPT(u""_s, std::nullopt, { node(u"user"_s, { u"Hi"_s }) });
    const std::optional<Export> read = parse(json({ untitled, emptyTitle }));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text,
        u"ChatGPT export — 2 of 2 conversations"_s + closing
            + u"\n\n## Untitled conversation\n\nUser: First\nline two\nAssistant: Checked\nAssistant: Kept"
              u"\nAssistant: Later"
              u"\n\n## \n\nUser: Hi"_s);
}

TEST(ChatExportImporter, aClaudeExportReadsTextFirstAndDatesWithoutFractionsOnly)
{
    const auto message = [](std::optional<QString> sender, std::optional<QString> text, QJsonArray content = {}) {
        QJsonObject made;
        if (sender)
            made.insert(u"sender"_s, *sender);
        if (text)
            made.insert(u"text"_s, *text);
        if (!content.isEmpty())
            made.insert(u"content"_s, content);
        return made;
    };
    // Block types do not matter here: the text of the tool_use block is taken along with that of
    // the text block, and the block without text adds nothing. Three messages carry these blocks,
    // and the expected document holds the joined text twice.
    const QJsonArray blocks { QJsonObject { { u"type"_s, u"tool_use"_s }, { u"text"_s, u"from a block"_s } },
        QJsonObject { { u"type"_s, u"text"_s } }, QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, u"and"_s } } };
    // The instant with a fraction and the bare day count as undated: they go last, in export
    // order, with no day in the heading. Offset is at 10:30 UTC on March 5, 23:30 the day before
    // plus 11 hours, hence after Dated at 12:00. A missing sender is written as Assistant, and an
    // empty name as "Untitled conversation".
    const QJsonArray conversations {
        claude(u"Fractional"_s, u"2024-03-06T12:00:00.123456Z"_s, { message(u"human"_s, u"a"_s) }),
        claude(u"Dated"_s, u"2024-03-05T12:00:00Z"_s,
            { message(u"human"_s, u"Question"_s), message(std::nullopt, u"Answer"_s),
                message(u"assistant"_s, u" \n "_s, blocks), message(u"assistant"_s, u""_s, blocks),
                message(u"Human"_s, std::nullopt, blocks) }),
        claude(u""_s, u"2024-03-07"_s, { message(u"human"_s, u"b"_s) }),
        claude(u"Offset"_s, u"2024-03-04T23:30:00-11:00"_s, { message(u"human"_s, u"c"_s) }),
    };
    const std::optional<Export> read = parse(json(conversations));
    ASSERT_TRUE(read);
    const QLocale locale;
    const auto day = [&](const char *instant) {
        return locale.toString(
            QDateTime::fromString(QString::fromLatin1(instant), Qt::ISODate).toLocalTime().date(), u"yyyy-MM-dd");
    };
    EXPECT_EQ(read->text,
        u"Claude export — 4 of 4 conversations"_s + closing + u"\n\n## Dated · "_s + day("2024-03-05T12:00:00Z")
            + u"\n\nUser: Question\nAssistant: Answer\nAssistant: from a block\nand\nAssistant: from a block\nand"
              u"\n\n## Offset · "_s
            + day("2024-03-05T10:30:00Z")
            + u"\n\nUser: c\n\n## Fractional\n\nUser: a\n\n## Untitled conversation\n\nUser: b"_s);
}

TEST(ChatExportImporter, theDocumentHoldsTheNewestFortyWithinTheBudget)
{
    // A higher index means a later creation time, so the last one made is the newest and is listed
    // first.
    const auto many = [](int count, const QString &answer) {
        QJsonArray array;
        for (int index = 0; index < count; ++index)
            array.append(chatGPTPair(u"C%1"_s.arg(index), 1700000000 + index, u"q"_s, answer));
        return array;
    };
    const auto header = [](const QString &text) { return text.left(text.indexOf(u'\n')); };
    EXPECT_EQ(header(parse(json(many(55, u"a"_s)))->text),
        u"ChatGPT export — 40 of 55 conversations, newest 40 considered."_s);
    const QString twelve = parse(json(many(12, u"a"_s)))->text;
    EXPECT_TRUE(twelve.startsWith(u"ChatGPT export — 12 of 12 conversations"_s + closing)) << qPrintable(twelve);
    EXPECT_TRUE(twelve.indexOf(u"## C11"_s) < twelve.indexOf(u"## C10"_s)) << "newest first";

    // Messages of 2,000 user-perceived characters (each two code units) stay whole, and the sections,
    // cut so, fill the budget: the third section no longer fits and no later, smaller one is tried.
    const QString whole = QString(u"e\u0301"_s).repeated(2000);
    // Ten characters over the limit: it is cut back to the same text as whole and gets " […]"
    // after it.
    const QString longer = whole + u"e\u0301"_s.repeated(10);
    QJsonArray budget;
    // Fourteen messages of 2,000 characters make a section of a little over 28,000, so two fit
    // into 60,000 and a third would pass 84,000. Counted in code units a section would be about
    // twice as long, and the second would no longer fit. Times fall as the index grows, so B0,
    // with the uncut message, comes first.
    for (int index = 0; index < 14; ++index)
        budget.append(chatGPT(u"B%1"_s.arg(index), 1800000000 - index,
            { node(u"user"_s, { index == 0 ? whole : longer }, 1), node(u"user"_s, { longer }, 2),
                node(u"user"_s, { longer }, 3), node(u"user"_s, { longer }, 4), node(u"user"_s, { longer }, 5),
                node(u"user"_s, { longer }, 6), node(u"user"_s, { longer }, 7), node(u"user"_s, { longer }, 8),
                node(u"user"_s, { longer }, 9), node(u"user"_s, { longer }, 10), node(u"user"_s, { longer }, 11),
                node(u"user"_s, { longer }, 12), node(u"user"_s, { longer }, 13), node(u"user"_s, { longer }, 14) }));
    budget.append(chatGPTPair(u"Small"_s, 1, u"q"_s, u"a"_s));
    const QString cut = parse(json(budget))->text;
    EXPECT_EQ(header(cut), u"ChatGPT export — 2 of 15 conversations; stopped at the 60k-character context budget."_s);
    EXPECT_TRUE(cut.contains(u"\nUser: "_s + whole + u"\nUser: "_s + whole + u" […]"_s));
    EXPECT_FALSE(cut.contains(u"## Small"_s));

    // 31 messages of 2,000 characters come to 62,000, so the newest section alone is over the
    // budget and Tiny is not reached. The result still has a value: a document of the count line
    // and closing note without sections.
    QJsonArray oversized { chatGPT(u"Huge"_s, 2, {}), chatGPTPair(u"Tiny"_s, 1, u"q"_s, u"a"_s) };
    QJsonObject huge = oversized.at(0).toObject();
    QJsonObject mapping;
    for (int index = 0; index < 31; ++index)
        mapping.insert(u"n%1"_s.arg(index, 2, 10, QChar(u'0')), node(u"user"_s, { QString(2000, u'x') }, index));
    huge.insert(u"mapping"_s, mapping);
    oversized.replace(0, huge);
    EXPECT_EQ(parse(json(oversized))->text,
        u"ChatGPT export — 0 of 2 conversations; stopped at the 60k-character context budget"_s + closing);
}

} // namespace VELMORA_UNITY_ID
