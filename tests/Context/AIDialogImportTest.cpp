/*
 * Checks how ChatGPT and Claude exports and pasted transcripts become conversations, and how a
 * conversation is then rendered within a cap. Builder functions make export objects out of roles,
 * texts and times, json() turns them into text, and the parsers read that text back, so the input
 * can be stated as a structure. Named table rows reach a failure message through SCOPED_TRACE. The
 * shared greeting object is copied before it is altered, so the tests do not depend on their
 * order.
 */
#include "Context/AIDialogImport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AIDialogImport;
using namespace Qt::StringLiterals;

namespace {

// Expected ahead of the turns for the title Plan and a source left at its default. It is plain
// ASCII, so size() is also its count of user-perceived characters and a budget can be added to it
// directly.
const QString header
    = u"ChatGPT conversation: Plan\nPrepared before this call. \"You\" is the user; \"AI\" is the model.\n\n"_s;

Conversation conversation(const QStringList &texts)
{
    Conversation made;
    made.id = u"c"_s;
    made.title = u"Plan"_s;
    for (qsizetype i = 0; i < texts.size(); ++i)
        made.turns.append({ i % 2 == 0 ? Speaker::person : Speaker::assistant, texts.at(i) });
    return made;
}

// The cap is spent from the outside in: first turn, last turn, second turn, last but one, until a
// line does not fit. One notice then counts what remains in the middle. The notice is not paid for
// out of the budget, since a budget of 0 still yields it.
TEST(AIDialogImport, aConversationOverItsCapKeepsBothEndsAndSaysHowManyTurnsOfTheMiddleAreLeftOut)
{
    // Each line "You: 1234" or "AI: 1234" costs its characters plus 2.
    const QStringList five { u"1111"_s, u"2222"_s, u"3333"_s, u"4444"_s, u"5555"_s };
    const qsizetype headerLength = header.size();
    struct Case
    {
        const char *name;
        QStringList texts;
        qsizetype budget;
        QStringList expected;
    };
    // With 42, the two outer turns take 11 each and their neighbours 10 each, so the middle turn
    // finds 0 left. With 15, "You: 1" takes 8 and the long closing turn fails against the
    // remaining 7; "AI: 2" would cost exactly 7 but is not tried. The last row fits into 16
    // because a letter with its accent, or an emoji with its skin tone, counts once: 5 + 2 + 2 and
    // 4 + 1 + 2.
    const Case cases[] = {
        { "everything fits", five, 1000,
            { u"You: 1111"_s, u"AI: 2222"_s, u"You: 3333"_s, u"AI: 4444"_s, u"You: 5555"_s } },
        { "both ends alternately, one turn left out", five, 11 + 11 + 10 + 10,
            { u"You: 1111"_s, u"AI: 2222"_s, u"[1 turn from the middle of this conversation are not included.]"_s,
                u"AI: 4444"_s, u"You: 5555"_s } },
        { "the first line that does not fit ends the selection", { u"1"_s, u"2"_s, u"a very long closing"_s }, 8 + 7,
            { u"You: 1"_s, u"[2 turns from the middle of this conversation are not included.]"_s } },
        { "nothing fits", five, 0, { u"[5 turns from the middle of this conversation are not included.]"_s } },
        { "grapheme clusters count as one character", { u"e\u0301e\u0301"_s, u"👍🏽"_s }, 9 + 7,
            { u"You: e\u0301e\u0301"_s, u"AI: 👍🏽"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderedText(conversation(c.texts), headerLength + c.budget), header + c.expected.join(u"\n\n"_s));
    }
}

TEST(AIDialogImport, theContextFileIsLocalAndNamedByItsKindAndTitle)
{
    struct Case
    {
        Source source;
        QString title;
        QString name;
    };
    const Case cases[] = {
        { Source::chatGPT, u"Plan"_s, u"ChatGPT · Plan"_s },
        { Source::claude, u"Pricing questions"_s, u"Claude · Pricing questions"_s },
        { Source::pasted, QString(), u"AI chat · Untitled conversation"_s },
    };
    for (const Case &c : cases) {
        Conversation chat = conversation({ u"Hi"_s });
        chat.source = c.source;
        chat.title = c.title;
        // Attaching one chat twice must give two files, so the id cannot depend on the arguments
        // alone: the second call below has the same ones and must return another id.
        const ImportedContextFile first = contextFile(chat, 8000);
        EXPECT_EQ(first.name, c.name);
        EXPECT_EQ(first.origin, ImportedContextOrigin::local);
        EXPECT_FALSE(first.accountOwnerNamespace);
        EXPECT_NE(first.id, contextFile(chat, 8000).id) << "each attachment is its own file";
        EXPECT_EQ(Source::fromRawValue(c.source.rawValue()), c.source);
    }
}

// The extra fields go in first, so role, content and time win over entries of the same name. A
// missing time leaves create_time out altogether, which is not the same as 0.
QJsonObject chatNode(
    const QString &role, const QJsonValue &content, std::optional<double> time = std::nullopt, QJsonObject extra = {})
{
    extra.insert(u"author"_s, QJsonObject { { u"role"_s, role } });
    extra.insert(u"content"_s, content);
    if (time)
        extra.insert(u"create_time"_s, *time);
    return { { u"message"_s, extra } };
}

QJsonObject parts(const QJsonArray &pieces)
{
    return { { u"parts"_s, pieces } };
}

// Keys are padded to two digits because QJsonObject sorts its keys: unpadded, n10 would come ahead
// of n2. The mapping then keeps the order of the list for up to 100 nodes.
QJsonObject chatGPTObject(const QList<QJsonObject> &nodes, QJsonObject fields = {})
{
    QJsonObject mapping;
    for (qsizetype index = 0; index < nodes.size(); ++index)
        mapping.insert(u"n%1"_s.arg(index, 2, 10, QChar(u'0')), nodes.at(index));
    fields.insert(u"mapping"_s, mapping);
    return fields;
}

QJsonObject claudeMessage(const QString &sender, const QString &text, const QJsonArray &content = {})
{
    QJsonObject message { { u"sender"_s, sender }, { u"text"_s, text } };
    if (!content.isEmpty())
        message.insert(u"content"_s, content);
    return message;
}

QJsonObject claudeObject(const QJsonArray &messages, QJsonObject fields = {})
{
    fields.insert(u"chat_messages"_s, messages);
    return fields;
}

QString json(const QJsonValue &root)
{
    return QString::fromUtf8(
        root.isArray() ? QJsonDocument(root.toArray()).toJson() : QJsonDocument(root.toObject()).toJson());
}

// Has text from both speakers but no id or date, so a test can add exactly the field it is about.
// Take a copy before inserting.
const QJsonObject greeting
    = chatGPTObject({ chatNode(u"user"_s, parts({ u"Hi"_s }), 1), chatNode(u"assistant"_s, parts({ u"Hello"_s }), 2) },
        { { u"title"_s, u"Greeting"_s } });

// The fields of one conversation object and the id and date read from them.
struct IdAndDateCase
{
    const char *name;
    QJsonObject fields;
    QString id;
    std::optional<QDateTime> updated;
};

// The size is asserted first because at(0) needs an element to exist. A failed ASSERT returns from
// this function alone, so the caller's loop still runs its remaining cases.
void expectIdAndDate(const IdAndDateCase &c, const QList<Conversation> &read)
{
    SCOPED_TRACE(c.name);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.at(0).id, c.id);
    EXPECT_EQ(read.at(0).updated, c.updated);
}

// Eight nodes go in and three turns come out. Dropped are system and tool, the message addressed
// to browser, the one hidden by a true flag, and the one whose parts hold just a number. The flag
// hides as a JSON boolean; the string "true" leaves " Answer " visible.
TEST(AIDialogImport, aChatGPTConversationKeepsTheVisibleUserAndAssistantTurnsInTimeOrder)
{
    const QJsonObject conversation = chatGPTObject({
        chatNode(u"system"_s, parts({ u"Be brief"_s }), 1),
        chatNode(u"assistant"_s, parts({ u"search(q)"_s }), 2, { { u"recipient"_s, u"browser"_s } }),
        chatNode(u"assistant"_s, parts({ u"hidden"_s }), 3,
            { { u"metadata"_s, QJsonObject { { u"is_visually_hidden_from_conversation"_s, true } } } }),
        chatNode(u"Assistant"_s, parts({ u" Answer "_s }), 5,
            { { u"recipient"_s, u"all"_s },
                { u"metadata"_s, QJsonObject { { u"is_visually_hidden_from_conversation"_s, u"true"_s } } } }),
        chatNode(u"USER"_s,
            parts({ u"text"_s, QJsonObject { { u"text"_s, u"object"_s } },
                QJsonObject { { u"transcript"_s, u"spoken"_s } }, 7 }),
            4),
        chatNode(u"user"_s, QJsonObject { { u"text"_s, u"untimed"_s } }),
        chatNode(u"user"_s, parts({ 7 }), 6),
        chatNode(u"tool"_s, parts({ u"result"_s }), 8),
    });
    const QList<Conversation> read = parseChatGPTExport(json(QJsonArray { conversation }));
    ASSERT_EQ(read.size(), 1);
    // The turn without a time comes first although it is the sixth node, then time 4 ahead of time
    // 5. Parts are joined with line feeds, taking strings and the text or transcript of objects
    // and skipping the number 7.
    const QList<Turn> expected { { Speaker::person, u"untimed"_s }, { Speaker::person, u"text\nobject\nspoken"_s },
        { Speaker::assistant, u"Answer"_s } };
    EXPECT_EQ(read.at(0).turns, expected);
    EXPECT_EQ(read.at(0).source, Source::chatGPT);
    EXPECT_EQ(read.at(0).title, QString());
    EXPECT_FALSE(read.at(0).updated);
    EXPECT_EQ(QUuid(read.at(0).id).isNull(), false) << "no id, conversation id or title: a random UUID";

    const QDateTime november = QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc());
    const QDateTime september = QDateTime::fromSecsSinceEpoch(1600000000, QTimeZone::utc());
    // The id is taken from id, then conversation_id, then title, and the date from update_time,
    // then create_time. A time that is out of range or a string leaves the date empty, but the
    // conversation is kept.
    const IdAndDateCase cases[] = {
        { "the update time first",
            { { u"id"_s, u"a"_s }, { u"conversation_id"_s, u"b"_s }, { u"update_time"_s, 1700000000 },
                { u"create_time"_s, 1600000000 } },
            u"a"_s, november },
        { "else the creation time", { { u"conversation_id"_s, u"b"_s }, { u"create_time"_s, 1600000000 } }, u"b"_s,
            september },
        { "a time too far out is no date", { { u"title"_s, u"t"_s }, { u"update_time"_s, 1e300 } }, u"t"_s,
            std::nullopt },
        { "a time as a string is no date", { { u"id"_s, u"d"_s }, { u"update_time"_s, u"1700000000"_s } }, u"d"_s,
            std::nullopt },
    };
    for (const IdAndDateCase &c : cases) {
        QJsonObject object = greeting;
        object.remove(u"title"_s);
        for (auto field = c.fields.begin(); field != c.fields.end(); ++field)
            object.insert(field.key(), field.value());
        expectIdAndDate(c, parseChatGPTExport(json(QJsonArray { object })));
    }
}

TEST(AIDialogImport, theConversationArrayIsTheRootOrUnderOneOfThreeKeys)
{
    struct Case
    {
        const char *name;
        QString text;
        qsizetype conversations;
    };
    // A key is passed over when its array holds no objects, so conversations with just the number
    // 1 gives way to items. One string beside a good conversation makes the whole array count for
    // nothing. Equal conversations are not merged: the same greeting twice gives 2.
    const Case cases[] = {
        { "a bare array", json(QJsonArray { greeting, greeting }), 2 },
        { "under conversations", json(QJsonObject { { u"conversations"_s, QJsonArray { greeting } } }), 1 },
        { "under data", json(QJsonObject { { u"data"_s, QJsonArray { greeting } } }), 1 },
        { "under items", json(QJsonObject { { u"items"_s, QJsonArray { greeting } } }), 1 },
        { "the first key holding objects wins",
            json(QJsonObject { { u"conversations"_s, QJsonArray { 1 } }, { u"items"_s, QJsonArray { greeting } } }),
            1 },
        { "under another key", json(QJsonObject { { u"chats"_s, QJsonArray { greeting } } }), 0 },
        { "an array with one element that is no object", json(QJsonArray { greeting, u"x"_s }), 0 },
        { "not JSON", u"[{\"mapping\": {"_s, 0 },
        { "a lone conversation object", json(greeting), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseChatGPTExport(c.text).size(), c.conversations);
    }
}

// Senders match in either case and texts are trimmed. The tool_use block has a text too, but it
// must not reach the turn.
TEST(AIDialogImport, aClaudeConversationKeepsHumanAndAssistantTurnsAndPrefersTextBlocks)
{
    const QJsonArray blocks { QJsonObject { { u"type"_s, u"tool_use"_s }, { u"text"_s, u"tool"_s } },
        QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, u" from blocks "_s } } };
    // A text block that is blank after trimming does not count as text, so the reader goes back to
    // the message's own text field.
    const QJsonArray emptyBlocks { QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, u" "_s } } };
    const QJsonObject conversation = claudeObject({ claudeMessage(u"Human"_s, u"own text"_s, blocks),
        claudeMessage(u"system"_s, u"dropped"_s), claudeMessage(u"ASSISTANT"_s, u" fallback "_s, emptyBlocks),
        QJsonObject { { u"text"_s, u"no sender"_s } }, claudeMessage(u"human"_s, u"  "_s) });
    const QList<Conversation> read = parseClaudeExport(json(QJsonArray { conversation }));
    ASSERT_EQ(read.size(), 1);
    const QList<Turn> expected { { Speaker::person, u"from blocks"_s }, { Speaker::assistant, u"fallback"_s } };
    EXPECT_EQ(read.at(0).turns, expected);
    EXPECT_EQ(read.at(0).source, Source::claude);

    const QDateTime instant(QDate(2024, 3, 5), QTime(10, 15, 30), QTimeZone::utc());
    // The id comes from uuid, else from name. Digits beyond the millisecond are lost, .123456
    // becoming 123 ms, and an offset is applied: 11:15:30+01:00 is 10:15:30 UTC. A date that is
    // refused leaves the conversation undated, not rejected.
    const IdAndDateCase cases[] = {
        { "fractional seconds", { { u"uuid"_s, u"u"_s }, { u"updated_at"_s, u"2024-03-05T10:15:30.123456Z"_s } },
            u"u"_s, instant.addMSecs(123) },
        { "whole seconds, a number before them",
            { { u"name"_s, u"n"_s }, { u"updated_at"_s, 1709633730 }, { u"created_at"_s, u"2024-03-05T10:15:30Z"_s } },
            u"n"_s, instant },
        { "an offset", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-03-05T11:15:30+01:00"_s } }, u"n"_s,
            instant },
        // Forms Qt::ISODate takes that are no internet date-time.
        { "no zone", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-03-05T10:15:30"_s } }, u"n"_s, std::nullopt },
        { "a space", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-03-05 10:15:30Z"_s } }, u"n"_s, std::nullopt },
        { "a date alone", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-03-05"_s } }, u"n"_s, std::nullopt },
        { "a comma before the fraction", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-03-05T10:15:30,5Z"_s } },
            u"n"_s, std::nullopt },
        { "no day 30 in February", { { u"name"_s, u"n"_s }, { u"created_at"_s, u"2024-02-30T10:15:30Z"_s } }, u"n"_s,
            std::nullopt },
    };
    for (const IdAndDateCase &c : cases)
        expectIdAndDate(
            c, parseClaudeExport(json(QJsonArray { claudeObject({ claudeMessage(u"human"_s, u"hi"_s) }, c.fields) })));
}

// A line that starts with a speaker's label, leading blanks aside, opens a turn; other lines
// continue the turn above, and blank lines inside it are kept. Both speakers must end up with some
// text, otherwise notes with a stray "you:" would pass for a chat.
TEST(AIDialogImport, aPastedTranscriptNeedsBothSpeakersOpeningWithTheirLabels)
{
    struct Case
    {
        const char *name;
        QString text;
        QList<Turn> turns; // none: no conversation
        QString title;
    };
    // Sixty characters is the longest first line that becomes the title unchanged. One more, 61
    // with the y, gives the first 57 and an ellipsis.
    const QString sixty = QString(60, u'x');
    // Two of the rejected rows lose a speaker in a less obvious way: the accent joins the colon
    // into one user-perceived character, so that line has no label, and the turn after "ai:" is
    // empty once its blanks are trimmed.
    const Case cases[] = {
        { "labels open turns", u"You said: hi\nChatGPT said: hello\nand there"_s,
            { { Speaker::person, u"hi"_s }, { Speaker::assistant, u"hello\nand there"_s } }, u"hi"_s },
        { "carriage-return line feeds", u"You said: hi\r\nChatGPT said: hello\r\nand there\r\n"_s,
            { { Speaker::person, u"hi"_s }, { Speaker::assistant, u"hello\nand there"_s } }, u"hi"_s },
        { "any case, spaces and tabs around, lines before the first label lost",
            u"Copied from the app\n \tHUMAN:\n  first line\n\nsecond\nAi: ok"_s,
            { { Speaker::person, u"first line\n\nsecond"_s }, { Speaker::assistant, u"ok"_s } }, u"first line"_s },
        { "any space separator is trimmed, as a tab is", u"\u00A0\u3000You:\u2009first\u202F\nsecond\nAI: ok\u00A0"_s,
            { { Speaker::person, u"first\nsecond"_s }, { Speaker::assistant, u"ok"_s } }, u"first"_s },
        { "the person's list is tried first", u"me: a\nassistant: b\nyou: c"_s,
            { { Speaker::person, u"a"_s }, { Speaker::assistant, u"b"_s }, { Speaker::person, u"c"_s } }, u"a"_s },
        { "a long first line", u"you: "_s + sixty + u"y\nclaude: ok"_s,
            { { Speaker::person, sixty + u"y"_s }, { Speaker::assistant, u"ok"_s } }, QString(57, u'x') + u"…"_s },
        { "sixty characters stay whole", u"you: "_s + sixty + u"\nclaude said: ok"_s,
            { { Speaker::person, sixty }, { Speaker::assistant, u"ok"_s } }, sixty },
        { "only the person speaks", u"you: a\nme: b"_s, {}, {} },
        { "no labels", u"hello\nthere"_s, {}, {} },
        { "a combining mark on the colon is no label", u"you:\u0301 a\nai: b"_s, {}, {} },
        { "empty turns count for nothing", u"you: a\nai:\n  \n"_s, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Conversation> read = parsePastedTranscript(c.text);
        if (c.turns.isEmpty()) {
            EXPECT_TRUE(read.isEmpty());
            continue;
        }
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read.at(0).turns, c.turns);
        EXPECT_EQ(read.at(0).title, c.title);
        EXPECT_EQ(read.at(0).id, u"pasted"_s);
        EXPECT_EQ(read.at(0).source, Source::pasted);
        EXPECT_FALSE(read.at(0).updated);
    }
}

TEST(AIDialogImport, aScanOrdersDatedNewestFirstThenUndatedByTitleAndCountsTextlessObjects)
{
    const auto titled = [](const QString &title, std::optional<double> updated = std::nullopt) {
        QJsonObject object = greeting;
        object.insert(u"title"_s, title);
        if (updated)
            object.insert(u"update_time"_s, *updated);
        return object;
    };
    const QJsonObject systemOnly = chatGPTObject({ chatNode(u"system"_s, parts({ u"x"_s }), 1) });
    const QJsonObject claudeSystemOnly = claudeObject({ claudeMessage(u"system"_s, u"x"_s) });
    // Five of the eight objects have turns. The two with just a system message are counted as
    // textless; the last, with nothing but a uuid, is in neither format and stays out of that
    // count.
    const QJsonArray mixed { titled(u"budget"_s), systemOnly, titled(u""_s), titled(u"Old"_s, 1600000000),
        claudeObject({ claudeMessage(u"human"_s, u"hi"_s) }, { { u"name"_s, u"Agenda"_s } }), claudeSystemOnly,
        titled(u"New"_s, 1700000000), QJsonObject { { u"uuid"_s, u"other"_s } } };
    const ExportScan found = scan(json(mixed));
    QStringList titles;
    for (const Conversation &conversation : found.conversations)
        titles.append(conversation.title);
    // The untitled one lands between Agenda and budget, where "Untitled conversation" falls when
    // capitals sort ahead of small letters; its title is still handed back empty.
    EXPECT_EQ(titles, (QStringList { u"New"_s, u"Old"_s, u"Agenda"_s, QString(), u"budget"_s }));
    EXPECT_EQ(found.conversations.at(2).source, Source::claude);
    EXPECT_EQ(found.textlessCount, 2);

    EXPECT_EQ(scan(u"You said: hi\nChatGPT said: hello"_s).conversations.size(), 1);
    const ExportScan nothing = scan(u"plain notes"_s);
    EXPECT_TRUE(nothing.conversations.isEmpty());
    EXPECT_EQ(nothing.textlessCount, 0);
}

// Keys decide here, not their values: creator is null and docs is 0, yet both count. The root may
// be an object or an array, and of an array the first element decides.
TEST(AIDialogImport, projectAndAccountRecordsAreToldFromConversations)
{
    struct Case
    {
        const char *name;
        QString text;
        bool project;
    };
    const QJsonObject creatorRecord { { u"uuid"_s, u"p"_s }, { u"name"_s, u"Launch"_s },
        { u"creator"_s, QJsonValue() } };
    // Adding chat_messages, even as an empty array, marks the record as a conversation and
    // outweighs the three keys it shares with a project.
    QJsonObject conversationRecord = creatorRecord;
    conversationRecord.insert(u"chat_messages"_s, QJsonArray {});
    const Case cases[] = {
        { "uuid, name and creator", json(QJsonArray { creatorRecord }), true },
        { "a prompt template", json(QJsonObject { { u"prompt_template"_s, 0 } }), true },
        { "docs and privacy", json(QJsonObject { { u"docs"_s, 0 }, { u"is_private"_s, 0 } }), true },
        { "docs alone", json(QJsonObject { { u"docs"_s, 0 } }), false },
        { "a conversation", json(QJsonArray { conversationRecord }), false },
        { "only the first element counts", json(QJsonArray { greeting, creatorRecord }), false },
        { "an empty array", u"[]"_s, false },
        { "not JSON", u"uuid name creator"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksLikeProjectFile(c.text), c.project);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
