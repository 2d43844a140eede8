/*
 * Checks how event bindings are written to and read from the settings as JSON, one list for each
 * account under a lower-cased key. Writing and reading are compared with the raw bytes, so the
 * stored form itself is fixed and not just the round trip. Changes go through a load of the
 * present list, and the state of that list decides whether they may be written: a missing value
 * counts as empty and writable, while one that does not decode blocks saving, upserting and
 * removing. Each test has its own settings in memory.
 */
#include "AppState/EventPrep/EventPrepStore.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace VELMORA_UNITY_ID {

// Both ids are fresh on each call, so two bindings for one event differ in id. The start carries
// half a second on purpose, to show that fractions survive storage.
EventContextBinding binding(const QString &eventID, bool autoApply = false)
{
    return EventContextBinding { QUuid::createUuid(), eventID, u"Review "_s + eventID,
        QDateTime::fromMSecsSinceEpoch(1'800'000'000'500, Qt::UTC), QUuid::createUuid(), autoApply,
        QDateTime::fromMSecsSinceEpoch(1'790'000'000'000, Qt::UTC) };
}

TEST(EventPrepStore, WritesTheStoredFormAndReadsItBackUnderTheLowerCasedAccount)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const EventContextBinding first = binding(u"evt-1"_s, true);
    ASSERT_TRUE(EventPrepStore::save({ first }, u"Dana@Example.com"_s, defaults));
    EXPECT_EQ(EventPrepStore::key(u"Dana@Example.com"_s), u"prep.bindings.dana@example.com"_s);

    const QByteArray data = defaults.data(u"prep.bindings.dana@example.com"_s).value();
    const QJsonObject object = QJsonDocument::fromJson(data).array().first().toObject();
    // QUuid prints lower case by default, so the stored upper-case form needs its own conversion.
    EXPECT_EQ(object.value(u"id"_s).toString(), first.id.toString(QUuid::WithoutBraces).toUpper());
    // Times are stored as seconds less an offset of 978,307,200, with the fraction kept:
    // 1,800,000,000.5 becomes 821,692,800.5.
    EXPECT_DOUBLE_EQ(object.value(u"start"_s).toDouble(), 1'800'000'000.5 - 978'307'200);
    EXPECT_EQ(object.value(u"autoApply"_s).toBool(), true);
    EXPECT_FALSE(data.contains('\n'));

    const EventPrepStore::Loaded loaded = EventPrepStore::load(u"dana@example.com"_s, defaults);
    EXPECT_TRUE(loaded.readable);
    EXPECT_EQ(loaded.bindings, QList<EventContextBinding> { first });
}

TEST(EventPrepStore, ReadsLenientlyOnFiveKeysAndFailsTheWholeListOnTwo)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString set = u"\"contextSetID\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\""_s;
    // Both elements lack id, start, autoApply and preparedAt. The first also lacks the title and
    // the second has it as null, which is accepted just like a missing key.
    const std::optional<QList<EventContextBinding>> lenient = EventPrepStore::decode(
        u"[{\"eventID\":\"e\",%1},{\"eventID\":\"f\",%1,\"eventTitle\":null}]"_s.arg(set).toUtf8(), now);
    ASSERT_TRUE(lenient);
    ASSERT_EQ(lenient->size(), 2);
    const EventContextBinding &read = lenient->first();
    EXPECT_FALSE(read.id.isNull());
    // The missing id is made anew for each element. A shared one would make two bindings look the
    // same to an upsert or a removal.
    EXPECT_NE(read.id, lenient->last().id);
    EXPECT_TRUE(read.eventTitle.isEmpty());
    EXPECT_EQ(read.start, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(read.autoApply);
    EXPECT_EQ(read.preparedAt, now);

    // Leniency covers absent or null optional keys only. A value of the wrong type, such as text
    // for the start, fails the list, and one bad element takes the good ones with it.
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

TEST(EventPrepStore, UpsertReplacesTheSameEventOrIdAndMovesItToTheEnd)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const EventContextBinding a = binding(u"a"_s);
    const EventContextBinding b = binding(u"b"_s);
    ASSERT_TRUE(EventPrepStore::save({ a, b }, u"local"_s, defaults));

    // This binding has a new id but the event of `a`, so it takes the place of `a`: [a, b] becomes
    // [b, sameEvent].
    EventContextBinding sameEvent = binding(u"a"_s, true);
    ASSERT_TRUE(EventPrepStore::upsert(sameEvent, u"local"_s, defaults));
    EXPECT_EQ(EventPrepStore::load(u"local"_s, defaults).bindings, (QList<EventContextBinding> { b, sameEvent }));

    // The copy keeps both the id and the event of `b` and changes one flag, so [b, sameEvent]
    // becomes [sameEvent, sameID].
    EventContextBinding sameID = b;
    sameID.autoApply = true;
    ASSERT_TRUE(EventPrepStore::upsert(sameID, u"local"_s, defaults));
    EXPECT_EQ(EventPrepStore::load(u"local"_s, defaults).bindings, (QList<EventContextBinding> { sameEvent, sameID }));

    ASSERT_TRUE(EventPrepStore::remove(sameEvent.id, u"local"_s, defaults));
    EXPECT_EQ(EventPrepStore::load(u"local"_s, defaults).bindings, QList<EventContextBinding> { sameID });
}

TEST(EventPrepStore, AStoredListThatDoesNotReadIsKeptAndRefusesEveryChange)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QByteArray stored = R"([{"eventID":"a","contextSetID":"not a uuid"}])";
    defaults.setData(EventPrepStore::key(u"local"_s), stored);
    const EventPrepStore::Loaded loaded = EventPrepStore::load(u"local"_s, defaults);
    EXPECT_FALSE(loaded.readable);
    EXPECT_TRUE(loaded.bindings.isEmpty());

    EXPECT_FALSE(EventPrepStore::upsert(binding(u"b"_s), u"local"_s, defaults));
    EXPECT_FALSE(EventPrepStore::remove(QUuid::createUuid(), u"local"_s, defaults));
    // Even saving an empty list is refused, as it would wipe out bytes that nobody has been able
    // to read.
    EXPECT_FALSE(EventPrepStore::save({}, u"local"_s, defaults));
    EXPECT_EQ(defaults.data(EventPrepStore::key(u"local"_s)), stored);

    // A value of another kind under the key does not read either.
    defaults.setString(EventPrepStore::key(u"other"_s), u"[]"_s);
    // As data the text [] would decode to an empty list. It is refused because it was stored as a
    // string.
    EXPECT_FALSE(EventPrepStore::load(u"other"_s, defaults).readable);
    // Nothing stored reads as an empty list that can be written.
    EXPECT_TRUE(EventPrepStore::load(u"fresh"_s, defaults).readable);
    EXPECT_TRUE(EventPrepStore::upsert(binding(u"c"_s), u"fresh"_s, defaults));
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora
