#include "DesignSystem/AppearanceController.h"
#include "DesignSystem/PortalColorScheme.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include "Config/Config.h"
#include "Config/ConfigValues.h"
#include "PortalPeer.h"
#include "support/PrivateBus.h"
#include "support/RunAsync.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr uint prefersDark = 1;
constexpr uint prefersLight = 2;

QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

class Appearance : public testing::Test
{
protected:
    void TearDown() override
    {
        // Later tests start from the light application palette.
        setApplicationColorScheme(ColorScheme::light);
        QApplication::setPalette(Theme::palette(ColorScheme::light));
    }

    test::PrivateBus bus;
    UserDefaults defaults = UserDefaults::inMemory();
};

TEST_F(Appearance, autoFollowsTheDesktopPreferenceLiveThroughThePortal)
{
    ASSERT_TRUE(bus.isRunning());
    test::PortalPeer portal(bus.connect(u"portal"_s), prefersDark);
    ASSERT_TRUE(portal.isRegistered());
    Config::setAppAppearance(AppAppearance::automatic, defaults);
    ConfigValues values(defaults);

    PortalColorScheme desktop(bus.connect(u"app"_s));
    ASSERT_TRUE(test::waitUntil([&] { return desktop.isSettled(); }));
    EXPECT_TRUE(desktop.portalAnswered());
    EXPECT_EQ(desktop.scheme(), ColorScheme::dark);

    AppearanceController controller(values, &desktop);
    QWidget first;
    QWidget second;
    EXPECT_EQ(controller.scheme(), ColorScheme::dark);
    EXPECT_EQ(first.palette().color(QPalette::Window), Theme::canvas.resolve(ColorScheme::dark));

    // One change of the desktop reaches every window.
    portal.setColorScheme(prefersLight);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.scheme() == ColorScheme::light; }));
    EXPECT_EQ(controller.scheme(), ColorScheme::light);
    for (const QWidget *window : { &first, &second })
        EXPECT_EQ(window->palette().color(QPalette::Window), Theme::canvas.resolve(ColorScheme::light));

    // Another setting of the same namespace is not the colour scheme.
    QSignalSpy changes(&desktop, &PortalColorScheme::schemeChanged);
    portal.changeOtherSetting();
    portal.setColorScheme(prefersDark);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.scheme() == ColorScheme::dark; }));
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(controller.scheme(), ColorScheme::dark);

    // "No preference" reads as light.
    portal.setColorScheme(0);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.scheme() == ColorScheme::light; }));
}

TEST_F(Appearance, aForcedAppearanceOverridesTheDesktopBothWays)
{
    test::PortalPeer portal(bus.connect(u"portal"_s), prefersLight);
    PortalColorScheme desktop(bus.connect(u"app"_s));
    ASSERT_TRUE(test::waitUntil([&] { return desktop.isSettled(); }));
    Config::setAppAppearance(AppAppearance::dark, defaults);
    ConfigValues values(defaults);
    AppearanceController controller(values, &desktop);
    QLabel label(u"ink"_s);
    EXPECT_EQ(controller.scheme(), ColorScheme::dark);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Theme::ink.resolve(ColorScheme::dark));

    portal.setColorScheme(prefersDark);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.scheme() == ColorScheme::dark; }));
    Config::setAppAppearance(AppAppearance::light, defaults);
    EXPECT_EQ(controller.scheme(), ColorScheme::light) << "forced light on a dark desktop";
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Theme::ink.resolve(ColorScheme::light));

    Config::setAppAppearance(AppAppearance::automatic, defaults);
    EXPECT_EQ(controller.scheme(), ColorScheme::dark);
}

TEST_F(Appearance, autoReadsAsLightAndSaysSoWhereNoPortalAnswers)
{
    Config::setAppAppearance(AppAppearance::automatic, defaults);
    ConfigValues values(defaults);
    // A bus without a portal, and no bus at all.
    const std::pair<const char *, QDBusConnection> buses[] = {
        { "no portal", bus.connect(u"app"_s) },
        { "no bus", QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"absent"_s) },
    };
    for (const auto &[name, connection] : buses) {
        g_log.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        PortalColorScheme desktop(connection);
        const bool settled = test::waitUntil([&] { return desktop.isSettled(); });
        qInstallMessageHandler(previous);
        ASSERT_TRUE(settled) << name;
        EXPECT_FALSE(desktop.portalAnswered()) << name;
        EXPECT_EQ(desktop.scheme(), ColorScheme::light) << name;
        ASSERT_FALSE(g_log.isEmpty()) << name;
        EXPECT_TRUE(g_log.last().startsWith(u"event=appearance_portal_unavailable"_s)) << g_log.last().toStdString();
        EXPECT_TRUE(g_log.last().endsWith(u"scheme=light"_s)) << name;

        AppearanceController controller(values, &desktop);
        EXPECT_EQ(controller.scheme(), ColorScheme::light) << name;
    }
    QDBusConnection::disconnectFromBus(u"absent"_s);
}

TEST_F(Appearance, aPortalThatTakesItsTimeNeverHoldsTheFirstWindowBack)
{
    ASSERT_TRUE(bus.isRunning());
    test::PortalPeer portal(bus.connect(u"portal"_s), prefersDark);
    ASSERT_TRUE(portal.isRegistered());
    portal.holdReads();
    Config::setAppAppearance(AppAppearance::automatic, defaults);
    ConfigValues values(defaults);

    // Nothing here waits for the portal: the answer is only released after the window shows.
    PortalColorScheme desktop(bus.connect(u"app"_s));
    AppearanceController controller(values, &desktop);
    QWidget window;
    window.show();
    EXPECT_FALSE(desktop.isSettled());
    EXPECT_EQ(controller.scheme(), ColorScheme::light) << "light until the desktop answers";
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::canvas.resolve(ColorScheme::light));

    portal.releaseHeldReads();
    ASSERT_TRUE(test::waitUntil([&] { return desktop.isSettled(); }));
    EXPECT_EQ(controller.scheme(), ColorScheme::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::canvas.resolve(ColorScheme::dark));
}

TEST_F(Appearance, aWindowWithASchemeOfItsOwnDrawsTheOtherMember)
{
    Config::setAppAppearance(AppAppearance::light, defaults);
    ConfigValues values(defaults);
    AppearanceController controller(values, nullptr);
    QWidget light;
    QWidget dark;
    auto *child = new QWidget(&dark);
    const ColorScheme own = ColorScheme::dark;
    setWindowColorScheme(&dark, &own);
    EXPECT_EQ(colorSchemeOf(child), ColorScheme::dark);
    EXPECT_EQ(colorSchemeOf(&light), ColorScheme::light);
    EXPECT_EQ(Theme::canvas.resolve(child), QColor(0x0F1011));
    EXPECT_EQ(Theme::canvas.resolve(&light), QColor(0xFAFAFA));
    EXPECT_EQ(child->palette().color(QPalette::Window), QColor(0x0F1011));

    setWindowColorScheme(&dark, nullptr);
    EXPECT_EQ(colorSchemeOf(child), ColorScheme::light);
    EXPECT_EQ(child->palette().color(QPalette::Window), QColor(0xFAFAFA));
}

} // namespace

} // namespace VELMORA_UNITY_ID
