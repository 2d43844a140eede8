/*
 * Renders the design system gallery and the screenshot set to images and checks their background
 * colours in both schemes, then checks the icon table. The first test switches the appearance
 * setting under a live window, while the second writes files with the application in dark. Style,
 * reduced motion and colour scheme belong to the whole process, so the tests that change them set
 * them back at the end.
 */
#include "Views/Gallery.h"
#include "DesignSystem/AppearanceController.h"
#include "DesignSystem/DesignStyle.h"
#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"

#include "Config/Config.h"
#include "Config/ConfigValues.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(Gallery, oneAppearanceChangeRepaintsTheWholeWindowInTheOtherScheme)
{
    QStyle *previousStyle = QApplication::style();
    Q_UNUSED(previousStyle);
    // QApplication takes ownership of the new style and deletes the old one, so the test ends by
    // setting Fusion by name instead of returning to the earlier pointer.
    QApplication::setStyle(new DesignStyle);
    // Still frames: the caret and the dots at rest.
    Motion::setReduceMotion(true);
    // Settings in memory, so the test leaves the user's stored appearance alone.
    UserDefaults defaults = UserDefaults::inMemory();
    Config::setAppAppearance(AppAppearance::light, defaults);
    ConfigValues values(defaults);
    // Has to stay alive through the loop: the test changes nothing but the stored setting and
    // relies on the controller to carry it to the window.
    AppearanceController controller(values, nullptr);

    auto window = makeGallery();
    window->show();
    QApplication::setActiveWindow(window.get());
    // The same window is grabbed in both passes, so the dark picture proves a repaint and not a
    // fresh build.
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        Config::setAppAppearance(appearance, defaults);
        const ColorScheme scheme = appearance == AppAppearance::dark ? ColorScheme::dark : ColorScheme::light;
        const QImage image = window->grab().toImage();
        // A point near the corner, where bare canvas shows.
        EXPECT_EQ(image.pixelColor(2, 2), Theme::canvas.resolve(scheme)) << appearance.rawValue().toStdString();
    }
    Config::setAppAppearance(AppAppearance::light, defaults);
    QApplication::setStyle(u"Fusion"_s);
    Motion::setReduceMotion(false);
}

} // namespace

namespace {

TEST(Gallery, screenshotsAreWrittenInBothSchemesWhateverTheApplicationsIs)
{
    QApplication::setStyle(new DesignStyle);
    Motion::setReduceMotion(true);
    // Dark on purpose: the light files then prove that rendering picks its own scheme and does not
    // take the application's.
    setApplicationColorScheme(ColorScheme::dark);
    // The main views render over made-up calls, each with a store of its own.
    const test::TempHome home;
    const QTemporaryDir folder;
    QString error;
    // The shots folder does not exist yet, so the renderer has to create it.
    const QStringList written = renderScreenshots(folder.filePath(u"shots"_s), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Each view in a light and a dark file, the gallery first.
    ASSERT_GE(written.size(), 2);
    EXPECT_EQ(written.size() % 2, 0);
    EXPECT_TRUE(written.first().endsWith(u"design-system-light.png"_s));
    for (const QString &file : written) {
        const QImage image(file);
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        if (file.contains(u"design-system"_s))
            EXPECT_GE(image.height(), 600) << "the whole gallery, not a cut window";
        // The expected scheme is read from the file name's ending.
        const ColorScheme scheme = file.endsWith(u"-dark.png"_s) ? ColorScheme::dark : ColorScheme::light;
        // Clear of rounded corners: every view lies on the canvas.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 3), Theme::canvas.resolve(scheme)) << file.toStdString();
    }

    // A plain file sits where the folder should go, so creating the folder must fail and the call
    // returns an empty list with an error.
    QTemporaryFile blocker;
    ASSERT_TRUE(blocker.open());
    EXPECT_TRUE(renderScreenshots(blocker.fileName(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty()) << "a folder that cannot be made is reported";
    setApplicationColorScheme(ColorScheme::light);
    QApplication::setStyle(u"Fusion"_s);
    Motion::setReduceMotion(false);
}

TEST(Icons, everySymbolInTheTableHasAPictureAndTakesTheColourItIsDrawnIn)
{
    // Comes before the first lookup, so that symbols can be found without relying on the desktop's
    // own icon theme.
    Icons::installFallbackTheme();
    QStringList missing;
    for (const Icons::Mapping &mapping : Icons::table()) {
        const QString symbol = QString::fromLatin1(mapping.symbol);
        // An icon can exist and still give no picture, so the pixmap is checked as well. Misses
        // are collected, and one failure names them all.
        if (Icons::icon(symbol).isNull() || Icons::icon(symbol).pixmap(16, 16).isNull())
            missing << symbol;
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u", "_s).toStdString();

    for (const QString &symbol : { u"xmark"_s, u"sparkles"_s }) {
        const QImage image = Icons::tinted(symbol, 16, QColor(0x2C8C4A), 1.0).toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, since rounding in half-transparent edge
                // pixels can shift their colour.
                if (pixel.alpha() == 255) {
                    ++drawn;
                    EXPECT_EQ(pixel.rgb(), QColor(0x2C8C4A).rgb()) << symbol.toStdString();
                }
            }
        // Without this, a blank image would pass, because the loop above would have nothing to
        // compare.
        EXPECT_GT(drawn, 10) << symbol.toStdString();
    }
    EXPECT_TRUE(Icons::icon(u"no.such.symbol").isNull());
}

} // namespace

} // namespace VELMORA_UNITY_ID
