/*
 * Pins down which bytes Document::parse accepts, what the values read from them return, and what
 * census() counts in such bytes without a parse. A document is read from root() by key, through
 * elements() or through members(). Asking for a wrong type or a missing key gives an empty answer
 * and not an error, so lookups can be chained.
 */
#include "Context/ChatJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::chatjson;
using namespace Qt::StringLiterals;

TEST(ChatJson, onlyStrictJsonOfAnObjectOrArrayIsADocument)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        bool accepted;
    };
    // Numbers are judged by range as well as form: 1e400 overflows a double and is refused, 1e-400
    // underflows and is read as 0. Raw bytes must be UTF-8 in its shortest form, so C0 AF fails,
    // and a surrogate may be neither encoded directly nor escaped without its partner. Nesting may
    // reach 1,024 levels.
    const Case cases[] = {
        { "an array", " [1, -0.5e+2, true, false, null, \"x\", {}, []] \r\n\t", true },
        { "an object", "{\"a\": {\"b\": [\"c\"]}}", true },
        { "a byte-order mark first", "\xEF\xBB\xBF[]", true },
        { "a number alone", "3", false },
        { "a string alone", "\"x\"", false },
        { "nothing", "", false },
        { "garbage after", "[] x", false },
        { "a trailing comma", "[1,]", false },
        { "a trailing comma in an object", "{\"a\":1,}", false },
        { "a leading zero", "[01]", false },
        { "a dot without digits", "[1.]", false },
        { "past the largest double", "[1e400]", false },
        { "below the smallest one", "[1e-400]", true },
        { "a raw tab in a string", "[\"a\tb\"]", false },
        { "an unknown escape", "[\"\\x\"]", false },
        { "a cut escape", "[\"\\u12\"]", false },
        { "a surrogate pair", "[\"\\ud83d\\udc4d\"]", true },
        { "a high surrogate alone", "[\"\\ud83d\"]", false },
        { "a high surrogate before another escape", "[\"\\ud83d\\n\"]", false },
        { "a low surrogate alone", "[\"\\udc4d\"]", false },
        { "an escaped backslash before u", "[\"\\\\ud800\"]", true },
        { "broken UTF-8", "[\"caf\xe9\"]", false },
        { "an overlong form", "[\"\xc0\xaf\"]", false },
        { "an encoded surrogate", "[\"\xed\xa0\x80\"]", false },
        { "a key that is no string", "{1: 2}", false },
        { "a missing colon", "{\"a\" 2}", false },
        { "an unclosed array", "[1, 2", false },
        { "a misspelt literal", "[tru]", false },
        { "1,024 levels", QByteArray(1024, '[') + QByteArray(1024, ']'), true },
        { "1,025 levels", QByteArray(1025, '[') + QByteArray(1025, ']'), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Document::parse(c.text).has_value(), c.accepted);
    }
}

// U+FEFF inside the document as the platform's JSON reader reads it (which the fuzz smoke checks
// the reader against): a string value without escapes drops one that opens it; a key, or a string
// with escapes, keeps every one as a character of its text.
TEST(ChatJson, aByteOrderMarkInsideTheDocumentIsReadAsThePlatformsReaderReadsIt)
{
    // The letter after each \xbf must not be a hex digit, since a C++ hex escape runs on as far as
    // it can; s, h, x and y end it here.
    const QByteArray bytes(
        "{\"\xef\xbb\xbfsage\": \"\xef\xbb\xbfhi\", \"e\": \"\\n\xef\xbb\xbfx\", \"f\": \"\xef\xbb\xbfy\\n\"}");
    const std::optional<Document> document = Document::parse(bytes);
    ASSERT_TRUE(document);
    const QList<std::pair<QString, Value>> members = document->root().members();
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members.at(0).first, u"\ufeffsage"_s);
    EXPECT_EQ(members.at(0).second.string(), u"hi"_s);
    EXPECT_EQ(document->root()["\xef\xbb\xbfsage"].string(), u"hi"_s);
    EXPECT_EQ(document->root()["e"].string(), u"\n\ufeffx"_s);
    EXPECT_EQ(document->root()["f"].string(), u"\ufeffy\n"_s);
    // The platform's reader, on the same bytes.
    const QJsonObject reference = QJsonDocument::fromJson(bytes).object();
    // Comparing with QJsonDocument on the same bytes ties the expectations above to Qt: if its
    // handling changes, these lines fail and the two readers cannot drift apart unnoticed.
    EXPECT_EQ(reference.value(u"\ufeffsage"_s).toString(), u"hi"_s);
    EXPECT_EQ(reference.value(u"e"_s).toString(), u"\n\ufeffx"_s);
    EXPECT_EQ(reference.value(u"f"_s).toString(), u"\ufeffy\n"_s);
}

TEST(ChatJson, valuesAreReadAsTheirTypeOnly)
{
    const std::optional<Document> document = Document::parse(
        "{\"text\": \"caf\\u00e9 \\ud83d\\udc4d\\n\\\"\\/\\\\\", \"n\": -0.25, \"k\": 1, \"k\": 2, \"t\": true, \"f\": "
        "false,"
        " \"z\": null, \"list\": [1, {\"a\": []}, \"s\"], \"\\u006bey\": \"escaped key\", \"caf\xc3\xa9\": 3}");
    ASSERT_TRUE(document);
    const Value root = document->root();
    EXPECT_EQ(root["text"].string(), u"café 👍\n\"/\\"_s);
    EXPECT_EQ(root["n"].number(), -0.25);
    EXPECT_EQ(root["k"].number(), 2.0) << "the last of a repeated key";
    EXPECT_TRUE(root["t"].isTrue());
    EXPECT_FALSE(root["f"].isTrue());
    // A null is a value that exists but has no string; a missing key does not exist at all.
    EXPECT_TRUE(root["z"].exists());
    EXPECT_FALSE(root["z"].string());
    EXPECT_FALSE(root["missing"].exists());
    EXPECT_FALSE(root["text"].number());
    EXPECT_FALSE(root["n"]["inner"].exists());
    EXPECT_EQ(root["key"].string(), u"escaped key"_s);
    EXPECT_EQ(root["café"].number(), 3.0);
    const QList<Value> list = root["list"].elements();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).number(), 1.0);
    EXPECT_TRUE(list.at(1)["a"].isArray());
    EXPECT_TRUE(list.at(1)["a"].elements().isEmpty());
    EXPECT_EQ(list.at(2).string(), u"s"_s);
    EXPECT_EQ(root.members().size(), 10) << "a repeated key is listed twice";
    EXPECT_EQ(root.members().at(7).first, u"list"_s);
    EXPECT_EQ(Document::parse("[1e-400]")->root().elements().at(0).number(), 0.0);
}

// Counted without a parse: what a document's reading will cost (a node for every value and key)
// and how many messages its chat exports hold, as the parse then finds them.
TEST(ChatJson, aCensusCountsTheValuesAndTheMessagesOfExportsWithoutParsing)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        Census counted;
    };
    // {"a": {"b": ["c"]}} has three containers, two keys and one string, 6 values in all. Messages
    // are the members of a mapping object and the elements of a chat_messages array, whatever
    // their type, so {} and null in the mapping and the 7 in the Claude list count too. With the
    // container types swapped, nothing counts as a message.
    const Case cases[] = {
        { "scalars and containers", " [1, -0.5e+2, true, false, null, \"x\", {}, []] ", { 9, 0 } },
        { "keys are counted as values", "{\"a\": {\"b\": [\"c\"]}}", { 6, 0 } },
        { "a ChatGPT mapping's members",
            R"([{"title": "T", "mapping": {"a": {"message": {"content": {"parts": ["hi"]}}}, "b": {}, "c": null}}])",
            { 19, 3 } },
        { "a Claude conversation's chat messages",
            R"({"chat_messages": [{"sender": "human", "text": "hi"}, {"sender": "assistant", "text": "yo"}, 7]})",
            { 14, 3 } },
        { "a mapping array and a chat-messages object are neither", R"({"mapping": [1, 2], "chat_messages": {"x": 1}})",
            { 9, 0 } },
        { "a key inside a string is text", R"({"text": "\"mapping\": {\"a\": 1}", "mapping": {"n": "x,\"y\"]"}})",
            { 7, 1 } },
        { "nothing", "", { 0, 0 } },
    };
    // After the loop, 100,000 opening brackets give 1,025: the 1,024 levels a document may have,
    // plus the one bracket that goes past them and ends the count.
    for (const Case &c : cases) {
        const Census counted = census(c.text);
        EXPECT_EQ(counted.values, c.counted.values) << c.name;
        EXPECT_EQ(counted.messages, c.counted.messages) << c.name;
    }
    // Nesting past what a document may hold stops the count: its list of open containers stays
    // within that depth whatever the bytes.
    EXPECT_EQ(census(QByteArray(100'000, '[')).values, 1025);
}

} // namespace VELMORA_UNITY_ID
