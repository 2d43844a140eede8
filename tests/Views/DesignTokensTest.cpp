#include "DesignSystem/FormatElapsed.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct TokenCase
{
    const char *name;
    DynamicColor token;
    QColor light;
    QColor dark;
};

QColor rgba(unsigned rgb, double opacity = 1.0)
{
    QColor color(QRgb(0xFF000000u | rgb));
    color.setAlphaF(float(opacity));
    return color;
}

class ThemeTokens : public testing::TestWithParam<TokenCase>
{
};

TEST_P(ThemeTokens, resolveToTheirLightAndDarkMembers)
{
    const TokenCase &c = GetParam();
    EXPECT_EQ(c.token.resolve(ColorScheme::light), c.light) << c.name;
    EXPECT_EQ(c.token.resolve(ColorScheme::dark), c.dark) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ThemeTokens,
    testing::Values(TokenCase { "canvas", Theme::canvas, rgba(0xFAFAFA), rgba(0x0F1011) },
        TokenCase { "surface", Theme::surface, rgba(0xFFFFFF), rgba(0x1C1D1F) },
        TokenCase { "ink", Theme::ink, rgba(0x17181A), rgba(0xE9E9EA) },
        TokenCase { "accent", Theme::accent, rgba(0x26282B), rgba(0xE8E9EA) },
        TokenCase { "onAccent", Theme::onAccent, rgba(0xFFFFFF), rgba(0x0F1011) },
        TokenCase { "hairline", Theme::hairline, rgba(0x17181A, 0.08), rgba(0xE9E9EA, 0.12) },
        TokenCase { "hairlineStrong", Theme::hairlineStrong, rgba(0x17181A, 0.14), rgba(0x9A9CA1, 0.55) },
        TokenCase { "dangerSoft", Theme::dangerSoft, rgba(0xB5482F, 0.1), rgba(0xFF5F57, 0.16) },
        TokenCase { "recordRed", Theme::recordRed, rgba(0xCB4734), rgba(0xFF5F57) }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ThemeTokens, keepTheirExactCoincidences)
{
    EXPECT_EQ(Theme::inkMeta, Theme::neutral400);
    EXPECT_EQ(Theme::accentText, Theme::speakerYou);
    EXPECT_EQ(Theme::accentSoft.light.rgb, Theme::accentTint.light.rgb);
    EXPECT_NEAR(Theme::hairline.light.toColor().alphaF(), 0.08, 1.0 / 65535);
}

TEST(ThemeTokens, paletteIsMadeOfTheTokensOfItsScheme)
{
    for (const ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        const QPalette palette = Theme::palette(scheme);
        EXPECT_EQ(palette.color(QPalette::Window), Theme::canvas.resolve(scheme));
        EXPECT_EQ(palette.color(QPalette::WindowText), Theme::ink.resolve(scheme));
        EXPECT_EQ(palette.color(QPalette::Highlight), Theme::accent.resolve(scheme));
        EXPECT_EQ(palette.color(QPalette::HighlightedText), Theme::onAccent.resolve(scheme));
    }
}

TEST(FontTokens, keepTheirSizeAndWeightAndOnlyReadingTextScales)
{
    QFont title = Typo::font(Typo::title);
    EXPECT_DOUBLE_EQ(title.pointSizeF(), 18 * 0.75);
    EXPECT_EQ(title.weight(), QFont::DemiBold);
    EXPECT_EQ(
        Typo::font(Typo::mono).styleHint() == QFont::Monospace || QFontInfo(Typo::font(Typo::mono)).fixedPitch(), true);

    const std::pair<double, double> scales[] = { { 1.3, 1.3 }, { 5, 1.6 }, { 0.2, 0.85 }, { qQNaN(), 1.0 } };
    for (const auto &[scale, applied] : scales)
        EXPECT_DOUBLE_EQ(Typo::readingFont(Typo::body, scale).pointSizeF(), 14 * applied * 0.75) << scale;
    EXPECT_EQ(Typo::readingFont(Typo::bodyStrong, 1.3).weight(), QFont::DemiBold);
}

TEST(ReadingTextScaleEnvironment, aWidgetReadsItsNearestAncestorsScaleAndIsToldOfChanges)
{
    QWidget outside;
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(&outside), 1.0);

    QWidget root;
    auto *middle = new QWidget(&root);
    auto *reader = new QWidget(middle);
    int told = 0;
    struct Counter : QObject
    {
        int *count;
        explicit Counter(int *c)
            : count(c)
        { }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == ReadingTextScale::changeEvent())
                ++*count;
            return false;
        }
    } counter(&told);
    reader->installEventFilter(&counter);

    ReadingTextScale::set(&root, 1.3);
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(reader), 1.3);
    EXPECT_EQ(told, 1);
    ReadingTextScale::set(&root, 1.3);
    EXPECT_EQ(told, 1) << "an unchanged scale tells nobody";
    ReadingTextScale::set(middle, 9);
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(reader), 1.6) << "the nearest ancestor's, clamped";
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(&root), 1.3);
    EXPECT_EQ(told, 2);
}

TEST(FormatElapsed, givesMinutesUnderAnHourAndHoursFromThenOn)
{
    const std::pair<double, QString> cases[] = {
        { 0, u"0:00"_s },
        { 59.99, u"0:59"_s },
        { 61, u"1:01"_s },
        { 600, u"10:00"_s },
        { 3599.5, u"59:59"_s },
        { 3600, u"1:00:00"_s },
        { 3725, u"1:02:05"_s },
        { 360000, u"100:00:00"_s },
        { -5, u"0:00"_s },
        { qInf(), u"0:00"_s },
        { qQNaN(), u"0:00"_s },
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(formatElapsed(seconds), text) << seconds;
}

} // namespace

} // namespace VELMORA_UNITY_ID
