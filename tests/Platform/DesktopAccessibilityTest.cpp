/*
 * Runs the settings object against a scripted settings portal on a private bus: first with no
 * portal, then with one holding two settings, then through live changes. Values arrive
 * asynchronously, so the expected ones are polled for with waitUntil.
 */
#include "Platform/DesktopAccessibility.h"

#include "SettingsPortalPeer.h"
#include "support/PrivateBus.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(DesktopAccessibility, ReadsThePortalOnceThenFollowsItsChanges)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection client = bus.connect(u"app"_s);
    {
        // No portal: everything reads false.
        const DesktopAccessibility settings(client);
        // The condition never holds, so this spends the whole 200 ms and gives a late value time
        // to show up before the check.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(settings.values(), DesktopAccessibility::Values {});
    }

    test::SettingsPortalPeer portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.isRegistered());
    // Set before the settings object is made, so its first read must find them. The mapping is
    // inverted here: enable-animations false gives reduceMotion true.
    portal.values.insert(u"org.gnome.desktop.interface/enable-animations"_s, false);
    portal.values.insert(u"org.freedesktop.appearance/contrast"_s, QVariant::fromValue(uint(1)));
    // The screen reader's setting is unknown to this portal.
    const DesktopAccessibility settings(client);
    ASSERT_TRUE(test::waitUntil([&] { return settings.values().increaseContrast; }));
    ASSERT_TRUE(test::waitUntil([&] { return settings.values().reduceMotion; }));
    EXPECT_FALSE(settings.values().screenReaderEnabled);
    EXPECT_FALSE(settings.values().differentiateWithoutColor);

    portal.change(u"org.gnome.desktop.a11y.applications"_s, u"screen-reader-enabled"_s, true);
    portal.change(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, true);
    // A value of the wrong type changes nothing.
    portal.change(u"org.freedesktop.appearance"_s, u"contrast"_s, u"high"_s);
    // Waits for both valid changes together; enable-animations back at true clears reduceMotion.
    ASSERT_TRUE(
        test::waitUntil([&] { return settings.values().screenReaderEnabled && !settings.values().reduceMotion; }));
    EXPECT_TRUE(settings.values().increaseContrast);
}

} // namespace VELMORA_UNITY_ID
