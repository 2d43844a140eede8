#include "Platform/UserDefaults.h"

#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(UserDefaults, valuesKeepTheKindTheyWereStoredWith)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(u"b"_s, true);
    defaults.setInteger(u"i"_s, 3);
    EXPECT_TRUE(defaults.setFloating(u"f"_s, 3.0));
    defaults.setString(u"s"_s, u"Привет 👋🏽"_s);
    defaults.setStringList(u"l"_s, { u"a"_s, u"b"_s });
    defaults.setData(u"d"_s, QByteArray("\x00\xff", 2));
    EXPECT_TRUE(
        defaults.setDictionary(u"m"_s, { { u"k"_s, qint64(1) }, { u"nested"_s, QVariantMap { { u"x"_s, true } } } }));

    EXPECT_EQ(defaults.boolean(u"b"_s), true);
    EXPECT_EQ(defaults.integer(u"i"_s), 3);
    EXPECT_EQ(defaults.floating(u"f"_s), 3.0);
    EXPECT_EQ(defaults.string(u"s"_s), u"Привет 👋🏽"_s);
    EXPECT_EQ(defaults.stringList(u"l"_s), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_EQ(defaults.data(u"d"_s), QByteArray("\x00\xff", 2));
    EXPECT_EQ(defaults.dictionary(u"m"_s)->value(u"nested"_s).toMap().value(u"x"_s), QVariant(true));

    // A typed reader never converts another kind.
    EXPECT_EQ(defaults.integer(u"f"_s), std::nullopt) << "3.0 stays floating";
    EXPECT_EQ(defaults.floating(u"i"_s), std::nullopt) << "3 stays integer";
    EXPECT_EQ(defaults.boolean(u"i"_s), std::nullopt);
    EXPECT_EQ(defaults.string(u"d"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"s"_s), std::nullopt);
    EXPECT_EQ(defaults.stringList(u"s"_s), std::nullopt);
    EXPECT_EQ(defaults.dictionary(u"l"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"missing"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"D"_s), std::nullopt) << "keys are case-sensitive";

    defaults.setData(u"empty"_s, QByteArray());
    EXPECT_EQ(defaults.data(u"empty"_s), QByteArray()) << "empty data is still data";
    defaults.removeObject(u"d"_s);
    EXPECT_FALSE(defaults.contains(u"d"_s));
    EXPECT_FALSE(defaults.object(u"d"_s).isValid());
}

TEST(UserDefaults, storesOnlyKindsASettingsFileCanHold)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setString(u"k"_s, u"kept"_s);
    const QVariant refused[] = {
        QVariant(QUuid::createUuid()),
        QVariant(std::numeric_limits<double>::quiet_NaN()),
        QVariant(std::numeric_limits<double>::infinity()),
        QVariant(std::numeric_limits<qulonglong>::max()),
        QVariant(QVariantList { u"ok"_s, QVariant(QUuid()) }),
        QVariant(),
    };
    for (const QVariant &value : refused) {
        EXPECT_FALSE(defaults.setObject(u"k"_s, value)) << value.typeName();
        EXPECT_EQ(defaults.string(u"k"_s), u"kept"_s) << "a refused write leaves the old value";
    }
    EXPECT_FALSE(defaults.setFloating(u"k"_s, -std::numeric_limits<double>::infinity()));

    // Narrower numbers are widened to the stored kinds; a list of texts reads as a text list.
    EXPECT_TRUE(defaults.setObject(u"int"_s, QVariant(int(-7))));
    EXPECT_EQ(defaults.integer(u"int"_s), -7);
    EXPECT_TRUE(defaults.setObject(u"float"_s, QVariant(1.5f)));
    EXPECT_EQ(defaults.floating(u"float"_s), 1.5);
    EXPECT_TRUE(defaults.setObject(u"texts"_s, QVariantList { u"a"_s, u"b"_s }));
    EXPECT_EQ(defaults.stringList(u"texts"_s), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_TRUE(defaults.setObject(u"mixed"_s, QVariantList { u"a"_s, qint64(1) }));
    EXPECT_EQ(defaults.stringList(u"mixed"_s), std::nullopt);
}

TEST(UserDefaults, lenientBooleanReadingFollowsTheStoresRules)
{
    UserDefaults defaults = UserDefaults::inMemory();
    struct Case
    {
        QVariant stored;
        bool expected;
    };
    const Case cases[] = {
        { QVariant(true), true },
        { QVariant(false), false },
        { QVariant(qint64(2)), true },
        { QVariant(qint64(0)), false },
        { QVariant(0.5), true },
        { QVariant(u"YES"_s), true },
        { QVariant(u" true "_s), true },
        { QVariant(u"1"_s), true },
        { QVariant(u"0"_s), false },
        { QVariant(u"on"_s), false },
        { QVariant(QByteArray("1")), false },
        { QVariant(QStringList { u"true"_s }), false },
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(defaults.setObject(u"flag"_s, c.stored));
        EXPECT_EQ(defaults.boolValue(u"flag"_s), c.expected) << c.stored.toString().toStdString();
    }
    EXPECT_FALSE(defaults.boolValue(u"absent"_s));
}

TEST(UserDefaults, handlesOfOneSuiteShareValuesAndSuitesAreApart)
{
    const QString name = u"test.suite."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserDefaults first(name);
    UserDefaults second(name);
    first.setInteger(u"n"_s, 5);
    EXPECT_EQ(second.integer(u"n"_s), 5);
    EXPECT_EQ(second.suiteName(), name);
    EXPECT_FALSE(UserDefaults(name + u"x"_s).contains(u"n"_s));
    EXPECT_FALSE(UserDefaults::standard().contains(u"n"_s));

    UserDefaults memory = UserDefaults::inMemory();
    UserDefaults copy = memory;
    copy.setString(u"n"_s, u"shared"_s);
    EXPECT_EQ(memory.string(u"n"_s), u"shared"_s);
    EXPECT_FALSE(UserDefaults::inMemory().contains(u"n"_s)) << "each in-memory store is private";
    EXPECT_TRUE(memory.synchronize());
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

TEST(UserDefaults, concurrentWritersOfDistinctKeysAllLand)
{
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([defaults, t]() mutable {
            for (int i = 0; i < 200; ++i)
                defaults.setInteger(u"k%1.%2"_s.arg(t).arg(i), i);
        });
    }
    for (auto &writer : writers)
        writer.join();
    EXPECT_EQ(defaults.keys().size(), 800);
}

} // namespace
