/*
 * Exercises how Config reads and writes the list of context sets held as JSON bytes under the key
 * context.sets. The tests plant raw bytes through the fixture, read them back through Config, then
 * look at the stored array again to see what a write left behind. Two kinds of damage are told
 * apart: an array with some elements that do not decode, which stay in the array, and a value that
 * is no JSON array, which moves to a side key before the new list is written.
 */
#include "Config/Config.h"

#include "Models/ContextSet.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QByteArray goodSet = R"({"id":"0B7A8F2E-1C3D-4E5F-9A0B-1C2D3E4F5A6B","name":"Prep","notes":"",
    "files":[{"id":"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B","name":"a.md","text":"a","origin":"local"}]})";
// Has no notes key, and that alone keeps it from decoding; goodSet carries an empty notes string
// and decodes.
const QByteArray setWithoutNotes = R"({"id":"1B7A8F2E-1C3D-4E5F-9A0B-1C2D3E4F5A6B","name":"Old","files":[]})";
// Here the set's own fields are complete, but the origin of its one file is not accepted, and that
// fails the whole set.
const QByteArray setWithBadFile = R"({"id":"2B7A8F2E-1C3D-4E5F-9A0B-1C2D3E4F5A6B","name":"Odd","notes":"x",
    "files":[{"id":"7F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B","name":"b","text":"b","origin":"dropbox"}]})";
const QByteArray otherSet = R"({"id":"3B7A8F2E-1C3D-4E5F-9A0B-1C2D3E4F5A6B","name":"Клиент","notes":"Заметка",
    "files":[],"googleOwnerAccountID":"user-42"})";

class ContextSetsSetting : public testing::Test
{
protected:
    // In memory and built anew for each test, so nothing stored by one test reaches the next.
    UserDefaults defaults = UserDefaults::inMemory();

    // Goes past Config::setContextSets, so a test can plant bytes which that writer would not
    // produce.
    void store(const QByteArray &bytes) { defaults.setData(u"context.sets"_s, bytes); }
    // Dereferences the optional unchecked: call it only while the key holds data.
    QJsonArray storedArray() const { return json::parse(*defaults.data(u"context.sets"_s)).toArray(); }
    QStringList names() const
    {
        QStringList result;
        for (const ContextSet &set : Config::contextSets(defaults))
            result.append(set.name);
        return result;
    }
};

TEST_F(ContextSetsSetting, readsNothingWhenTheKeyHoldsNoData)
{
    EXPECT_TRUE(Config::contextSets(defaults).isEmpty());
    store(QByteArray());
    EXPECT_TRUE(Config::contextSets(defaults).isEmpty());
    EXPECT_FALSE(Config::storedContextSets(defaults).unreadable);
}

TEST_F(ContextSetsSetting, writesTheListAsAJsonArrayAndReadsItBack)
{
    const ContextSet prep = ContextSet::fromJson(json::parse(goodSet));
    const ContextSet client = ContextSet::fromJson(json::parse(otherSet));
    ASSERT_TRUE(Config::setContextSets({ client, prep }, defaults));
    EXPECT_EQ(Config::contextSets(defaults), (QList<ContextSet> { client, prep }));
    EXPECT_EQ(storedArray().size(), 2);
    // The first id is that of client, so the array keeps the order of the list passed in, not the
    // order in which the sets were decoded.
    EXPECT_EQ(storedArray().at(0).toObject().value(u"id"_s).toString(), u"3B7A8F2E-1C3D-4E5F-9A0B-1C2D3E4F5A6B"_s);

    ASSERT_TRUE(Config::setContextSets({}, defaults));
    // An empty list is stored as an empty array; the key is not removed.
    EXPECT_EQ(*defaults.data(u"context.sets"_s), QByteArray("[]"));
}

TEST_F(ContextSetsSetting, oneUndecodableSetIsSkippedNotTheWholeList)
{
    // Good and bad elements alternate, so a reader that stopped at the first failure would lose
    // the third set.
    store("[" + goodSet + "," + setWithoutNotes + "," + otherSet + "," + setWithBadFile + "]");
    EXPECT_EQ(names(), (QStringList { u"Prep"_s, u"Клиент"_s }));
    const Config::StoredContextSets stored = Config::storedContextSets(defaults);
    EXPECT_FALSE(stored.unreadable);
    ASSERT_EQ(stored.undecodable.size(), 2);
    EXPECT_EQ(stored.undecodable.at(0).toObject().value(u"name"_s).toString(), u"Old"_s);
}

TEST_F(ContextSetsSetting, writingKeepsTheStoredElementsThatDidNotDecode)
{
    store("[" + goodSet + "," + setWithoutNotes + "," + otherSet + "," + setWithBadFile + "]");
    QList<ContextSet> sets = Config::contextSets(defaults);
    // Drops Prep, leaving the set from otherSet at index 0 for the edit below.
    sets.removeFirst();
    sets[0].notes = u"edited"_s;
    ASSERT_TRUE(Config::setContextSets(sets, defaults));

    const QJsonArray written = storedArray();
    // Three elements: the one edited set first, then the two that did not decode, in their old
    // order. Prep is gone because it did decode and was missing from the written list.
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written.at(0).toObject().value(u"notes"_s).toString(), u"edited"_s);
    EXPECT_EQ(written.at(1), json::parse(setWithoutNotes)) << "kept exactly as stored";
    EXPECT_EQ(written.at(2), json::parse(setWithBadFile));
    EXPECT_EQ(names(), QStringList { u"Клиент"_s });

    // Even writing an empty list keeps them.
    ASSERT_TRUE(Config::setContextSets({}, defaults));
    EXPECT_EQ(storedArray().size(), 2);
}

TEST_F(ContextSetsSetting, aStoredValueThatIsNotAJsonArrayIsKeptAsideAndTheWriteSucceeds)
{
    const ContextSet prep = ContextSet::fromJson(json::parse(goodSet));
    // In turn: an array without its closing bracket, a bare object, a JSON string, a JSON null,
    // and bytes that are not UTF-8. The middle three are valid JSON, so parsing alone is not
    // enough to count as readable.
    const QByteArray unreadable[] = { "[" + goodSet, goodSet, "\"context\"", "null", "\xff\xfe" };
    for (const QByteArray &bytes : unreadable) {
        // Frees the side key before each round. An occupied one is not overwritten, as the last
        // part of this test shows, so the bytes of the next round would not be found under this
        // name.
        defaults.removeObject(u"context.sets.unreadable"_s);
        store(bytes);
        EXPECT_TRUE(Config::contextSets(defaults).isEmpty()) << bytes.constData();
        EXPECT_TRUE(Config::storedContextSets(defaults).unreadable) << bytes.constData();
        EXPECT_TRUE(Config::setContextSets({ prep }, defaults)) << bytes.constData();
        EXPECT_EQ(Config::contextSets(defaults), QList<ContextSet> { prep }) << bytes.constData();
        EXPECT_EQ(defaults.data(u"context.sets.unreadable"_s), bytes) << "the bytes are kept aside as they were";
    }

    // A value of another kind keeps its kind aside, under a key of its own.
    defaults.setString(u"context.sets"_s, u"[]"_s);
    EXPECT_TRUE(Config::contextSets(defaults).isEmpty()) << "text is not data";
    EXPECT_TRUE(Config::setContextSets({ prep }, defaults));
    // The plain side key still holds the bytes of the last loop round, so the text goes to the
    // name ending in -2, and it is still a string there.
    EXPECT_EQ(defaults.string(u"context.sets.unreadable-2"_s), u"[]"_s);
    EXPECT_EQ(Config::contextSets(defaults).size(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
