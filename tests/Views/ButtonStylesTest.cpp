/*
 * Checks how buttons and surfaces look and measure, from the pure style table up to rendered
 * pixels. The table cases call buttonLook directly with a style and three state flags, while the
 * widget tests grab real buttons into images and compare colours, ink width or whole pictures.
 * Hover is animated, so pixel checks wait for hoverProgress to reach its end value first. The
 * surface tests then read sizes after a layout pass and inspect the shadow effect attached to a
 * widget.
 */
#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"

#include "support/RunAsync.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <QGraphicsDropShadowEffect>

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// One row of the state table: style, hovering, pressed and enabled are the inputs to buttonLook,
// and the fields after them are the look expected back.
struct LookCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // just ASCII letters, digits and underscores.
    const char *name;
    ButtonStyle style;
    bool hovering;
    bool pressed;
    bool enabled;
    // An empty optional means that nothing is drawn there, which is a different result from a
    // transparent colour.
    std::optional<DynamicColor> fill;
    std::optional<DynamicColor> border;
    DynamicColor foreground;
    // Two separate ways to dim: labelOpacity fades the label alone, opacity the whole button. A
    // disabled primary button expects 1 and 0.45, a disabled quiet one 0.45 and 1.
    double labelOpacity;
    double opacity;
    double scale;
};

class ButtonLooks : public testing::TestWithParam<LookCase>
{
};

TEST_P(ButtonLooks, followTheStateTable)
{
    const LookCase &c = GetParam();
    const ButtonLook look = buttonLook(c.style, c.hovering, c.pressed, c.enabled);
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.border, c.border);
    EXPECT_EQ(look.foreground, c.foreground);
    EXPECT_DOUBLE_EQ(look.labelOpacity, c.labelOpacity);
    EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
    EXPECT_DOUBLE_EQ(look.scale, c.scale);
}

const auto none = std::nullopt;
const QuietButtonStyle plain { false };
const QuietButtonStyle prominent { true };

// The rows pin down how states combine. A disabled primary button ignores hover and keeps its
// resting fill, but a disabled plain quiet button still takes the hover fill. Pressing shrinks
// independently of enabled: the disabled prominent case is pressed and expects 0.97, while a
// pressed icon button goes down to 0.92.
INSTANTIATE_TEST_SUITE_P(Table, ButtonLooks,
    testing::Values(LookCase { "primaryAtRest", PrimaryButtonStyle {}, false, false, true, Theme::accent, none,
                        Theme::onAccent, 1, 1, 1 },
        LookCase { "primaryHovered", PrimaryButtonStyle {}, true, false, true, Theme::accentHover, none,
            Theme::onAccent, 1, 1, 1 },
        LookCase { "primaryPressed", PrimaryButtonStyle {}, true, true, true, Theme::accentHover, none, Theme::onAccent,
            1, 1, 0.97 },
        LookCase { "primaryDisabledHoveredStaysAccentAndDimsWhole", PrimaryButtonStyle {}, true, false, false,
            Theme::accent, none, Theme::onAccent, 1, 0.45, 1 },
        LookCase {
            "quietPlainAtRestHasNoFillNoBorder", plain, false, false, true, none, none, Theme::inkSecondary, 1, 1, 1 },
        LookCase {
            "quietPlainHovered", plain, true, false, true, Theme::surfaceHover, none, Theme::inkSecondary, 1, 1, 1 },
        LookCase { "quietPlainDisabledHoveredStillFills", plain, true, false, false, Theme::surfaceHover, none,
            Theme::inkSecondary, 0.45, 1, 1 },
        LookCase { "quietProminentAtRest", prominent, false, false, true, Theme::surface, Theme::hairlineStrong,
            Theme::accentText, 1, 1, 1 },
        LookCase { "quietProminentDisabledKeepsFillAndBorderAndGreysItsLabel", prominent, false, true, false,
            Theme::surface, Theme::hairlineStrong, Theme::inkSecondary, 0.45, 1, 0.97 },
        LookCase { "iconAtRest", IconButtonStyle { 28 }, false, false, true, none, none, Theme::inkSecondary, 1, 1, 1 },
        LookCase { "iconHoveredPressed", IconButtonStyle { 28 }, true, true, true, Theme::surfaceHover, none,
            Theme::ink, 1, 1, 0.92 },
        LookCase { "iconDisabledLooksTheSame", IconButtonStyle { 28 }, false, false, false, none, none,
            Theme::inkSecondary, 1, 1, 1 }),
    [](const auto &info) { return std::string(info.param.name); });

// Samples the middle column but the third row from the top, not the vertical centre, so it reads
// the fill above the label instead of a letter's pixel.
QColor centrePixel(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, 2);
}

TEST(StyledButton, drawsItsStatesInTheTokensOfTheScheme)
{
    QWidget window;
    window.setPalette(Theme::palette(ColorScheme::light));
    auto *button = new StyledButton(PrimaryButtonStyle {}, u"Start"_s, u"test.primary"_s, &window);
    window.show();
    // No layout manages this button, so it has to be given its size by hand before its pixels mean
    // anything.
    button->resize(button->sizeHint());
    EXPECT_EQ(centrePixel(*button), Theme::accent.resolve(ColorScheme::light));

    // The enter event is delivered by hand, so the test does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHovering());
    // Before the progress reaches 1.0 the fill may still be on its way between the two colours,
    // and the exact comparison below would fail.
    ASSERT_TRUE(test::waitUntil([&] { return button->hoverProgress() == 1.0; }));
    EXPECT_EQ(centrePixel(*button), Theme::accentHover.resolve(ColorScheme::light));

    // The scheme changes while the button is still hovered, so the expected colour is the dark
    // accentHover; the resting dark accent is checked once the hover has run back to 0.0.
    const ColorScheme dark = ColorScheme::dark;
    setWindowColorScheme(&window, &dark);
    EXPECT_EQ(centrePixel(*button), Theme::accentHover.resolve(ColorScheme::dark));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    ASSERT_TRUE(test::waitUntil([&] { return button->hoverProgress() == 0.0; }));
    EXPECT_EQ(centrePixel(*button), Theme::accent.resolve(ColorScheme::dark));
}

TEST(StyledButton, isReachedAndPressedFromTheKeyboardAndShowsFocus)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    // Created first and laid out first: Qt's default tab order follows creation, so one Tab from
    // here lands on the button under test.
    auto *before = new StyledButton(PrimaryButtonStyle {}, u"Start"_s, u"test.primary"_s, &window);
    auto *button = new StyledButton(QuietButtonStyle { true }, u"Skip"_s, u"test.quiet"_s, &window);
    layout->addWidget(before);
    layout->addWidget(button);
    window.show();
    // Keyboard focus needs an active window; without this hasFocus could stay false even after
    // Tab.
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(button->objectName(), u"test.quiet"_s);
    EXPECT_EQ(button->accessibleName(), u"Skip"_s);
    // The mask keeps the tab bit alone, so a policy that also accepts clicks passes too.
    EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

    // Taken before the focus moves, so that focus is the one thing that differs between the two
    // pictures.
    const QImage unfocused = button->grab().toImage();
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus()) << "Tab moves on to the button";
    const QImage focused = button->grab().toImage();
    EXPECT_NE(unfocused, focused) << "focus draws a ring";

    // The spy must exist before the key press, since it records just the signals sent after its
    // creation.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.size(), 1);
}

TEST(StyledButton, measuresLabelPlusPaddingAndIconButtonsTheirSize)
{
    StyledButton plainButton(QuietButtonStyle { false }, u"Retry"_s, u"a"_s);
    StyledButton prominentButton(QuietButtonStyle { true }, u"Retry"_s, u"b"_s);
    // The prominent style's border and fill must not add to the measured size.
    EXPECT_EQ(plainButton.sizeHint(), prominentButton.sizeHint());

    StyledButton icon(IconButtonStyle { 28 }, u"×"_s, u"c"_s);
    // The size comes from the style's 28 and not from the label's width.
    EXPECT_EQ(icon.sizeHint(), QSize(28, 28));
    icon.setEnabled(false);
    StyledButton enabledIcon(IconButtonStyle { 28 }, u"×"_s, u"d"_s);
    EXPECT_EQ(icon.grab().toImage(), enabledIcon.grab().toImage()) << "disabling changes no look";
}

TEST(StyledButton, aLabelWithSymbolsShowsItsWholeTextAtItsOwnSizeAndIsCutOnlyWhenNarrower)
{
    // How wide the drawn label is: the span of columns holding anything but the background.
    const auto inkWidth = [](StyledButton &button, int width) {
        // The height stays at the size hint, so width is the one dimension that varies between
        // measurements.
        button.resize(width, button.sizeHint().height());
        const QImage image = button.grab().toImage();
        // The corner pixel can stand for the background because the plain quiet style has neither
        // fill nor border at rest.
        const QColor background = image.pixelColor(0, 0);
        // Start values lie outside the image on opposite sides, so the first ink column replaces
        // both. Were nothing drawn, the result would be negative and could not pass for a real
        // label.
        int left = image.width();
        int right = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // This is the distance between the outermost columns, one less than their count; the
        // callers just compare such values with each other.
        return right - left;
    };
    // Several fractional-width texts, so one of them would land just past a whole pixel.
    for (const QString &text : { u"Transcript: This computer"_s, u"Switch to Basic"_s, u"Transcript: Cloud"_s }) {
        StyledButton button(QuietButtonStyle { false }, text, u"a"_s);
        button.setLabelParts({ .leadingSymbol = u"waveform"_s,
            .leadingSide = 10,
            .trailingSymbol = u"chevron.down"_s,
            .trailingSide = 8,
            .font = FontToken { 11, QFont::Medium } });
        // Giving the button 80 pixels more must not widen the ink, which shows that nothing was
        // cut at its own size; taking away 30 must narrow it.
        const int own = button.sizeHint().width();
        EXPECT_EQ(inkWidth(button, own), inkWidth(button, own + 80)) << text.toStdString();
        EXPECT_LT(inkWidth(button, own - 30), inkWidth(button, own)) << "a narrower button cuts the text";
    }
}

TEST(StyledButton, aLabelThatChangesAfterItWasDrawnIsDrawnAnew)
{
    // Each change is made to a button already drawn and measured once and to a fresh one: the two
    // must look and measure alike, and look unlike the first drawing.
    struct Change
    {
        const char *name;
        std::function<void(StyledButton &)> apply;
    };
    const Change changes[] {
        { "text", [](StyledButton &button) { button.setText(u"Retry"_s); } },
        { "disabled", [](StyledButton &button) { button.setEnabled(false); } },
        { "style and with it the font", [](StyledButton &button) { button.setButtonStyle(PrimaryButtonStyle {}); } },
        { "widget font",
            [](StyledButton &button) {
                QFont font = button.font();
                font.setKerning(!font.kerning());
                font.setHintingPreference(QFont::PreferNoHinting);
                font.setStyleStrategy(QFont::NoAntialias);
                button.setFont(font);
            } },
        { "label font",
            [](StyledButton &button) {
                button.setLabelParts(
                    { .leadingSymbol = u"plus"_s, .leadingSide = 11, .font = FontToken { 15, QFont::Normal } });
            } },
        { "width that cuts the label",
            [](StyledButton &button) {
                // The grab at 70 comes between the two resizes, so a drawing kept from the wider
                // button would show up as stale at 50.
                button.setLabelParts({ .leadingSymbol = u"plus"_s, .leadingSide = 11 });
                button.resize(70, 30);
                button.grab();
                button.resize(50, 30);
            } },
    };
    for (const Change &change : changes) {
        QWidget window;
        window.setPalette(Theme::palette(ColorScheme::light));
        // The two buttons overlap in the window, which does no harm: grab renders one widget with
        // its children, not its siblings.
        auto *drawn = new StyledButton(QuietButtonStyle { true }, u"Connect"_s, u"drawn"_s, &window);
        auto *fresh = new StyledButton(QuietButtonStyle { true }, u"Connect"_s, u"fresh"_s, &window);
        for (StyledButton *button : { drawn, fresh })
            button->resize(110, 30);
        window.show();
        // Called for its side effect: together with the grab below it gives the button a chance to
        // remember a measurement and a drawing that the change must then invalidate.
        drawn->sizeHint();
        const QImage before = drawn->grab().toImage();
        change.apply(*drawn);
        change.apply(*fresh);
        const QImage after = drawn->grab().toImage();
        EXPECT_TRUE(after != before) << change.name << " changes the drawing";
        EXPECT_TRUE(after == fresh->grab().toImage()) << change.name << " draws as a fresh button does";
        EXPECT_EQ(drawn->sizeHint(), fresh->sizeHint()) << change.name << " measures as a fresh button does";
    }
}

TEST(Surfaces, cardHairlineAndSectionLabelTakeTheirSizes)
{
    CardModifier card(16, 11, Theme::surface);
    auto *content = new QWidget;
    content->setFixedSize(100, 20);
    card.setContent(content);
    // The first argument is padding on both sides: 100 + 2 × 16 = 132 wide and 20 + 2 × 16 = 52
    // high. The 11 adds nothing to the size.
    EXPECT_EQ(card.sizeHint(), QSize(132, 52));

    QWidget column;
    auto *stack = new QVBoxLayout(&column);
    stack->setContentsMargins(0, 0, 0, 0);
    auto *horizontal = new Hairline(false, false, &column);
    stack->addWidget(horizontal);
    stack->addStretch();
    column.resize(300, 40);
    // Showing the widget runs its layout; before that the hairline would not yet have its final
    // size.
    column.show();
    EXPECT_EQ(horizontal->size(), QSize(300, 1));

    QWidget row;
    auto *line = new QHBoxLayout(&row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *vertical = new Hairline(true, true, &row);
    line->addWidget(vertical);
    line->addStretch();
    row.resize(300, 40);
    row.show();
    EXPECT_EQ(vertical->size(), QSize(1, 40));

    EXPECT_EQ(SectionLabel(u"Context"_s).shownText(), u"CONTEXT"_s);
    // Upper-casing may lengthen the text: ß turns into SS, so six letters become seven.
    EXPECT_EQ(SectionLabel(u"Straße"_s).shownText(), u"STRASSE"_s);
}

TEST(Surfaces, aSoftShadowIsTheWarmNearBlackScaledByItsStrength)
{
    QWidget card;
    softShadow(&card, 0.1);
    const auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(card.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    // rgb() leaves out the real alpha, so colour and strength are checked separately.
    EXPECT_EQ(shadow->color().rgb(), QColor(42, 36, 25).rgb());
    // The tolerance absorbs rounding to 8-bit alpha: 0.1 × 255 is 25.5, and both 25/255 and 26/255
    // lie within 0.005 of 0.1.
    EXPECT_NEAR(shadow->color().alphaF(), 0.1, 0.005);
    EXPECT_DOUBLE_EQ(shadow->blurRadius(), 14);
    EXPECT_EQ(shadow->offset(), QPointF(0, 5));
}

} // namespace

} // namespace VELMORA_UNITY_ID
