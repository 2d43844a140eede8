/*
 * Checks two readers of a model's merge answer: entries(), which collects the items and tells
 * whether the list was closed, and stringValue(), which fetches one string by its key. Both take
 * plain text, so an answer may be cut short or wrapped in prose. Each test walks a table of named
 * answers and compares the result with the row's expectation, printing the row's name on a
 * mismatch. The sample threeEntries serves both tests, and the cut answers are made from it.
 */
#include "AI/TranscriptMergeParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

using Item = TranscriptMergeParser::Item;

namespace {

// The text comes before speaker and source here, while the returned braces follow the order of
// Item's fields: offset, speaker, source, text.
Item item(std::optional<double> offset, QString text, std::optional<QString> speaker = std::nullopt,
    std::optional<QString> source = std::nullopt)
{
    return { offset, std::move(speaker), std::move(source), std::move(text) };
}

// The second text holds } and ] inside a quoted string, and escaped quotes, so a reader that
// merely counts brackets would end that entry too early.
const QString threeEntries
    = uR"({"summary":"Names fixed","entries":[{"offsetSec":0,"speaker":"Ann","source":"mic","text":"Hello"},{"offsetSec":4.5,"speaker":"Bob","source":"system","text":"Hi }] \"there\""},{"offsetSec":9,"text":"Bye"}]})"_s;

TEST(TranscriptMergeParser, entriesAreReadOneObjectAtATimeAndACutOffAnswerKeepsTheCompleteOnes)
{
    const QList<Item> all { item(0, u"Hello"_s, u"Ann"_s, u"mic"_s),
        item(4.5, u"Hi }] \"there\""_s, u"Bob"_s, u"system"_s), item(9, u"Bye"_s) };
    struct Case
    {
        const char *name;
        QString answer;
        QList<Item> items;
        // True also when the enclosing object ends without an array, as for {"entries": null};
        // false means the text ran out first.
        bool closed;
    };
    // Stops just before the third text's opening quote, leaving a text key without a value.
    const QString cutInThird = threeEntries.left(threeEntries.indexOf(u"\"Bye"_s));
    // The escape cut keeps the backslash and drops the quote after it, so the second entry is
    // unfinished and one item remains. A wrongly typed offset costs its own entry, while 1e400 is
    // clamped to the largest double.
    const Case cases[] = {
        { "whole", threeEntries, all, true },
        { "wrapped in prose and a fence", u"Here it is:\n```json\n"_s + threeEntries + u"\n```\nDone."_s, all, true },
        { "cut inside the third entry", cutInThird, all.mid(0, 2), false },
        { "cut inside an escape", threeEntries.left(threeEntries.indexOf(u"\\\"there"_s) + 1), all.mid(0, 1), false },
        { "cut after the second entry", threeEntries.left(threeEntries.indexOf(u",{\"offsetSec\":9"_s)), all.mid(0, 2),
            false },
        { "empty array", uR"({"summary":"x","entries":[]})"_s, {}, true },
        { "empty array with a space", uR"({"summary":"x","entries":[ ]})"_s, {}, true },
        { "no entries key", uR"({"summary":"Only a summary"})"_s, {}, true },
        { "nothing after the colon", uR"({"entries":)"_s, {}, false },
        { "no array before the object ends", uR"({"entries": null})"_s, {}, true },
        { "cut before the array", uR"({"entries": )"_s, {}, false },
        { "cut after the bracket", uR"({"entries":[)"_s, {}, false },
        { "a string offset skips only that entry",
            uR"({"entries":[{"offsetSec":"12.5","text":"a"},{"offsetSec":12,"text":"b"}]})"_s, { item(12, u"b"_s) },
            true },
        { "null counts as absent, other keys are ignored",
            uR"({"entries":[{"offsetSec":null,"speaker":null,"text":"a","extra":[1,{"x":"}"}]}]})"_s,
            { item(std::nullopt, u"a"_s) }, true },
        { "an offset beyond a double keeps its entry",
            uR"({"entries":[{"offsetSec":1e400,"text":"far"},{"offsetSec":-1e999,"text":"before"}]})"_s,
            { item(std::numeric_limits<double>::max(), u"far"_s),
                item(std::numeric_limits<double>::lowest(), u"before"_s) },
            true },
        { "stray values between entries", uR"({"entries":[1, "x", {"text":"a"} , true]})"_s,
            { item(std::nullopt, u"a"_s) }, true },
        { "a key with a tab before its colon is not the key",
            u"{\"entries\"\t:[{\"text\":\"no\"}],\"entries\" :[{\"text\":\"yes\"}]}"_s,
            { item(std::nullopt, u"yes"_s) }, true },
    };
    for (const Case &c : cases) {
        const TranscriptMergeParser::Entries entries = TranscriptMergeParser::entries(c.answer);
        EXPECT_EQ(entries.items, c.items) << c.name;
        EXPECT_EQ(entries.closed, c.closed) << c.name;
    }
}

TEST(TranscriptMergeParser, theSummaryIsReadOnItsOwnWithEscapesResolved)
{
    struct Case
    {
        const char *name;
        QString answer;
        // Empty when no usable string is found. A value cut off before its closing quote still
        // yields the text so far, but a raw line break inside the quotes yields nothing.
        std::optional<QString> summary;
    };
    const Case cases[] = {
        { "plain", threeEntries, u"Names fixed"_s },
        { "space and line feed before the value", u"{\"summary\": \n \"Fixed\"}"_s, u"Fixed"_s },
        { "escapes", uR"({"summary":"Line\nnext \u00e9 \"q\" \\"})"_s, u"Line\nnext é \"q\" \\"_s },
        { "cut off", uR"({"summary":"Two names corr)"_s, u"Two names corr"_s },
        { "raw line break", u"{\"summary\":\"a\nb\"}"_s, std::nullopt },
        { "not a string", uR"({"summary":5})"_s, std::nullopt },
        { "absent", uR"({"entries":[]})"_s, std::nullopt },
        { "a space before the colon", uR"({"summary"  :"ok"})"_s, u"ok"_s },
        { "a tab before the colon, then a later key", u"{\"summary\"\t:\"no\",\"summary\":\"yes\"}"_s, u"yes"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranscriptMergeParser::stringValue(u"summary"_s, c.answer), c.summary) << c.name;
}

} // namespace

} // namespace VELMORA_UNITY_ID
