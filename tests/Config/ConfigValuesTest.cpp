/*
 * Checks that ConfigValues mirrors the stored settings as observable values. Writes go to
 * UserDefaults, directly or through Config, and the tests then look at the getters, the change
 * signals and a property binding. Writes on the owning thread show at once; those from another
 * thread or another store on the same file arrive later, so the test has to wait for them.
 */
#include "Config/ConfigValues.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QSignalSpy>

#include <thread>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(ConfigValues, eachValueFollowsItsKeyAsTheConfigReaderReadsIt)
{
    UserDefaults defaults = UserDefaults::inMemory();
    ConfigValues values(defaults);
    EXPECT_EQ(values.appAppearance(), Config::appAppearance(defaults).value);
    // Nothing is stored yet, so this is the default.
    EXPECT_EQ(values.meetingReminderMinutes(), 5);

    QSignalSpy appearance(&values, &ConfigValues::appAppearanceChanged);
    QSignalSpy scale(&values, &ConfigValues::readingTextScaleChanged);
    QSignalSpy minutes(&values, &ConfigValues::meetingReminderMinutesChanged);
    Config::setAppAppearance(AppAppearance::light, defaults);
    EXPECT_EQ(values.appAppearance(), AppAppearance::light);
    Config::setReadingTextScale(9.0, defaults);
    EXPECT_EQ(values.readingTextScale(), Config::readingTextScale(defaults)) << "clamped as the reader clamps";
    defaults.setInteger(Config::Keys::reminderMinutes, 500);
    // The stored 500 is read as 60, the upper limit.
    EXPECT_EQ(values.meetingReminderMinutes(), 60);
    defaults.setBool(Config::Keys::callDetection, false);
    EXPECT_FALSE(values.callDetectionEnabled());
    defaults.removeObject(Config::Keys::callDetection);
    // With the key removed the value falls back to its default, true, instead of keeping the last
    // false.
    EXPECT_TRUE(values.callDetectionEnabled());
    EXPECT_EQ(appearance.count(), 1);
    EXPECT_EQ(scale.count(), 1);
    EXPECT_EQ(minutes.count(), 1);

    // An unrelated key or a value that reads the same announces nothing.
    defaults.setInteger(Config::Keys::reminderMinutes, 90);
    defaults.setString(u"unrelated"_s, u"x"_s);
    EXPECT_EQ(minutes.count(), 1);

    // Bindings follow too.
    QProperty<bool> dark;
    // Reading through the bindable inside the lambda registers the dependency; that is what makes
    // dark recompute after the write below.
    dark.setBinding([&] { return values.bindableAppAppearance().value() == AppAppearance::dark; });
    EXPECT_FALSE(dark.value());
    Config::setAppAppearance(AppAppearance::dark, defaults);
    EXPECT_TRUE(dark.value());
}

TEST(ConfigValues, writesOfOtherThreadsAndProcessesArriveOnTheValuesThread)
{
    const test::TempHome home;
    const QString path = home.path() + u"/values.json"_s;
    UserDefaults own = UserDefaults::fileBacked(path);
    ConfigValues values(own);

    // The lambda holds its own copy of the defaults, yet the write reaches values, so copies share
    // one store. Joining first makes sure the write is complete before the next check.
    std::thread([own]() mutable { own.setBool(Config::Keys::liveSummary, false); }).join();
    // No events have been processed since the write, so the old value must still be visible.
    EXPECT_TRUE(values.liveSummaryEnabled()) << "queued to this thread, not written under its feet";
    EXPECT_TRUE(test::waitUntil([&] { return !values.liveSummaryEnabled(); }));

    UserDefaults other = UserDefaults::fileBacked(path);
    other.setBool(Config::Keys::sessionLog, false);
    // Puts the write into the file, the one thing this second instance has in common with own.
    ASSERT_TRUE(other.synchronize());
    EXPECT_TRUE(test::waitUntil([&] { return !values.sessionLogEnabled(); }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
