/*
 * Checks how bindings between calendar events and context sets are kept per account in the
 * defaults: the JSON form, the reading of incomplete or broken values, and the changes made by
 * save, upsert and remove. The fixture works on a real file; reopening it first writes pending
 * changes out and then reads them through a second object, so a test can see what was really
 * stored. Loading gives a list and a flag that says whether the stored value could be read. When
 * it could not, the next change moves that value to another key before writing its own list.
 */
#include "Context/EventPrepStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace VELMORA_UNITY_ID {

// Each call makes a new id, even for the same event, which the upsert test relies on. The start
// has a half second in it, so a round trip that lost fractions would not compare equal.
EventContextBinding binding(const QString &eventID, bool autoApply = false)
{
    return EventContextBinding { QUuid::createUuid(), eventID, u"Review "_s + eventID,
        QDateTime::fromMSecsSinceEpoch(1'800'000'000'500, Qt::UTC), QUuid::createUuid(), autoApply,
        QDateTime::fromMSecsSinceEpoch(1'790'000'000'000, Qt::UTC) };
}

// A real defaults file in a temporary home.
class EventPrepStoreFile : public ::testing::Test
{
protected:
    // Must stay declared before `defaults`: members are initialised in this order and the file
    // path is taken from the home. Destruction runs the other way round, so the defaults go before
    // the directory they live in.
    test::TempHome home;
    UserDefaults defaults { UserDefaults::fileBacked(home.configHome() + u"/prep.json"_s) };

    // Without the synchronize, the second object might read a file that lacks the latest change.
    // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    UserDefaults reopened()
    {
        EXPECT_TRUE(defaults.synchronize());
        return UserDefaults::fileBacked(home.configHome() + u"/prep.json"_s);
    }
};

// Saves under a mixed-case address and loads under the lower-case one; both must lead to the same
// key.
TEST_F(EventPrepStoreFile, WritesTheStoredFormAndReadsItBackUnderTheLowerCasedAccount)
{
    const EventContextBinding first = binding(u"evt-1"_s, true);
    EventPrepStore::save({ first }, u"Dana@Example.com"_s, defaults);
    EXPECT_EQ(EventPrepStore::key(u"Dana@Example.com"_s), u"prep.bindings.dana@example.com"_s);

    const QByteArray data = defaults.data(u"prep.bindings.dana@example.com"_s).value();
    const QJsonObject object = QJsonDocument::fromJson(data).array().first().toObject();
    EXPECT_EQ(object.value(u"id"_s).toString(), first.id.toString(QUuid::WithoutBraces).toUpper());
    // Times are stored as seconds since the start of 2001 in UTC, with fractions. That moment lies
    // 978,307,200 seconds after 1970, so the value here is 821,692,800.5.
    EXPECT_DOUBLE_EQ(object.value(u"start"_s).toDouble(), 1'800'000'000.5 - 978'307'200);
    EXPECT_EQ(object.value(u"autoApply"_s).toBool(), true);
    EXPECT_FALSE(data.contains('\n'));

    const EventPrepStore::Loaded loaded = EventPrepStore::load(u"dana@example.com"_s, reopened());
    EXPECT_TRUE(loaded.readable);
    EXPECT_EQ(loaded.bindings, QList<EventContextBinding> { first });
}

// An element may lack id, eventTitle, start, autoApply and preparedAt, but must have eventID and
// contextSetID. One element that fails makes the whole decode return nothing, not a shorter list
// that a later save would make permanent.
TEST(EventPrepStore, ReadsLenientlyOnFiveKeysAndFailsTheWholeListOnTwo)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString set = u"\"contextSetID\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\""_s;
    const std::optional<QList<EventContextBinding>> lenient = EventPrepStore::decode(
        u"[{\"eventID\":\"e\",%1},{\"eventID\":\"f\",%1,\"eventTitle\":null}]"_s.arg(set).toUtf8(), now);
    // An ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(lenient);
    ASSERT_EQ(lenient->size(), 2);
    const EventContextBinding &read = lenient->first();
    EXPECT_FALSE(read.id.isNull());
    // Removal goes by id, so two elements without one must not end up sharing it. The repeated
    // read swaps the keys and moves the clock by a day, so neither may enter the id.
    EXPECT_NE(read.id, lenient->last().id);
    // No "id": named after the content, so that every read gives the same one.
    EXPECT_EQ(
        EventPrepStore::decode(u"[{%1,\"eventID\":\"e\"}]"_s.arg(set).toUtf8(), now.addDays(1))->first().id, read.id);
    EXPECT_TRUE(read.eventTitle.isEmpty());
    // A missing start becomes the first day of year 1, while a missing preparedAt becomes the time
    // passed in.
    EXPECT_EQ(read.start, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(read.autoApply);
    EXPECT_EQ(read.preparedAt, now);

    // Being lenient covers absent keys, not wrong types: a start may be left out, but a text in
    // its place makes the list unreadable.
    const struct
    {
        const char *why;
        QString json;
    } unreadable[] = {
        { "no eventID", u"[{%1}]"_s.arg(set) },
        { "no contextSetID", u"[{\"eventID\":\"e\"}]"_s },
        { "a null contextSetID", u"[{\"eventID\":\"e\",\"contextSetID\":null}]"_s },
        { "a number for eventID", u"[{\"eventID\":3,%1}]"_s.arg(set) },
        { "a text for start", u"[{\"eventID\":\"e\",%1,\"start\":\"2026-01-01\"}]"_s.arg(set) },
        { "one bad element among good ones", u"[{\"eventID\":\"e\",%1},{\"eventID\":\"f\"}]"_s.arg(set) },
        { "not an array", u"{\"eventID\":\"e\"}"_s },
        { "not JSON", u"[{"_s },
    };
    for (const auto &c : unreadable)
        EXPECT_FALSE(EventPrepStore::decode(c.json.toUtf8(), now)) << c.why;
}

// Traced through, the list goes from a, b to b, new a, and then to new a, new b. The replaced
// entry leaves its place and the new one is appended.
TEST_F(EventPrepStoreFile, UpsertReplacesTheSameEventOrIdAndMovesItToTheEnd)
{
    const EventContextBinding a = binding(u"a"_s);
    const EventContextBinding b = binding(u"b"_s);
    EventPrepStore::save({ a, b }, u"local"_s, defaults);

    // Has a new id, so the event alone ties it to the stored entry.
    EventContextBinding sameEvent = binding(u"a"_s, true);
    EventPrepStore::upsert(sameEvent, u"local"_s, defaults);
    EXPECT_EQ(EventPrepStore::load(u"local"_s, defaults).bindings, (QList<EventContextBinding> { b, sameEvent }));

    EventContextBinding sameID = b;
    sameID.autoApply = true;
    EventPrepStore::upsert(sameID, u"local"_s, defaults);
    EXPECT_EQ(EventPrepStore::load(u"local"_s, defaults).bindings, (QList<EventContextBinding> { sameEvent, sameID }));

    EventPrepStore::remove(sameEvent.id, u"local"_s, defaults);
    EXPECT_EQ(EventPrepStore::load(u"local"_s, reopened()).bindings, QList<EventContextBinding> { sameID });
}

TEST_F(EventPrepStoreFile, ABindingStoredWithoutAnIdCanBeDeletedByTheIdItReadsWith)
{
    // Written directly, since a binding passed through save would already have an id.
    defaults.setData(EventPrepStore::key(u"local"_s),
        R"([{"eventID":"a","contextSetID":"0F8FAD5B-D9CB-469F-A165-70867728950E"},)"
        R"({"eventID":"b","contextSetID":"0F8FAD5B-D9CB-469F-A165-70867728950E"}])");
    const QList<EventContextBinding> read = EventPrepStore::load(u"local"_s, defaults).bindings;
    ASSERT_EQ(read.size(), 2);
    EventPrepStore::remove(read.first().id, u"local"_s, defaults);
    const QList<EventContextBinding> left = EventPrepStore::load(u"local"_s, reopened()).bindings;
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().eventID, u"b"_s);
    // Removing one entry writes the other back, now with an id. It has to be the id handed out
    // earlier, or a caller still holding that one could no longer find the binding.
    EXPECT_EQ(left.first().id, read.last().id) << "the written id is the one it read with";
}

// Covers both kinds of change: the upsert meets broken data, and the remove meets a value of the
// wrong type.
TEST_F(EventPrepStoreFile, AStoredListThatDoesNotReadIsKeptAsideByTheNextChangeNeverWrittenOver)
{
    const QString key = EventPrepStore::key(u"local"_s);
    const QByteArray stored = R"([{"eventID":"a","contextSetID":"not a uuid"}])";
    defaults.setData(key, stored);
    const EventPrepStore::Loaded loaded = EventPrepStore::load(u"local"_s, defaults);
    EXPECT_FALSE(loaded.readable);
    EXPECT_TRUE(loaded.bindings.isEmpty());
    EXPECT_EQ(defaults.data(key), stored) << "reading changes nothing";

    const EventContextBinding first = binding(u"b"_s);
    EventPrepStore::upsert(first, u"local"_s, defaults);
    // A second unreadable value under the key takes the next free name.
    defaults.setString(key, u"[]"_s);
    EXPECT_FALSE(EventPrepStore::load(u"local"_s, defaults).readable) << "a text is not a data value";
    // Nothing with this id can be found in the unreadable value, yet the call still moves that
    // value aside and leaves a readable, empty list. The name ".unreadable" is taken by then,
    // hence ".unreadable-2".
    EventPrepStore::remove(first.id, u"local"_s, defaults);

    UserDefaults file = reopened();
    EXPECT_EQ(file.data(key + u".unreadable"_s), stored);
    EXPECT_EQ(file.string(key + u".unreadable-2"_s), u"[]"_s);
    const EventPrepStore::Loaded after = EventPrepStore::load(u"local"_s, file);
    EXPECT_TRUE(after.readable);
    EXPECT_TRUE(after.bindings.isEmpty());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora
