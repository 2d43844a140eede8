/*
 * Turns the colour tokens into the forms Qt draws with: single colours, a name table and a whole
 * widget palette. Tokens hold both schemes and are resolved late, whereas a QPalette holds
 * finished colours, so it has to be built again when the scheme changes.
 */
#include "DesignSystem/Theme.h"

namespace velmora {

QColor ColorValue::toColor() const
{
    // The token's rgb has no alpha byte, so the colour starts opaque and then takes the token's
    // opacity: 0x17181A at 0.08 becomes (23, 24, 26) at 8 %.
    QColor color(QRgb(0xFF000000u | rgb));
    color.setAlphaF(float(opacity));
    return color;
}

QColor withOpacity(QColor color, double opacity)
{
    // Multiplies instead of replacing, so a translucent token stays proportionally lighter: 0.14
    // at 0.5 gives 0.07. The product has to stay within 0 to 1.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

std::span<const Theme::NamedColor> Theme::all()
{
    // Kept by hand: a token added to the header appears here only once it has its own entry, at
    // the matching place in the order. The array is static, so the returned span stays valid for
    // the whole run.
    static constexpr NamedColor tokens[] = {
        { "canvas", &canvas },
        { "sidebar", &sidebar },
        { "panel", &panel },
        { "surface", &surface },
        { "surfaceHover", &surfaceHover },
        { "surfaceSunken", &surfaceSunken },
        { "answerCard", &answerCard },
        { "sheet", &sheet },
        { "ink", &ink },
        { "inkSecondary", &inkSecondary },
        { "inkTertiary", &inkTertiary },
        { "inkMeta", &inkMeta },
        { "hairline", &hairline },
        { "hairlineStrong", &hairlineStrong },
        { "accent", &accent },
        { "accentHover", &accentHover },
        { "accentText", &accentText },
        { "accent300", &accent300 },
        { "accent400", &accent400 },
        { "accent600", &accent600 },
        { "accent700", &accent700 },
        { "accent800", &accent800 },
        { "accentSoft", &accentSoft },
        { "onAccent", &onAccent },
        { "accentTint", &accentTint },
        { "neutral400", &neutral400 },
        { "neutral700", &neutral700 },
        { "neutral800", &neutral800 },
        { "recordRed", &recordRed },
        { "speakerYou", &speakerYou },
        { "speakerThem", &speakerThem },
        { "speakerThird", &speakerThird },
        { "amber", &amber },
        { "danger", &danger },
        { "dangerSoft", &dangerSoft },
        { "ok", &ok },
    };
    return tokens;
}

QPalette Theme::palette(ColorScheme scheme)
{
    const auto c = [scheme](const DynamicColor &token) { return token.resolve(scheme); };
    QPalette p;
    // Each group gets the full set of roles, so none is left to Qt's default colours. Active and
    // Inactive come out identical, and a window losing focus does not change its colours.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        // Fades only the roles that go through it, namely window, field and button text. Ink is
        // opaque, so disabled text ends up at 0.45 opacity while its background keeps full
        // strength.
        const auto text = [&](const DynamicColor &token) { return disabled ? withOpacity(c(token), 0.45) : c(token); };
        p.setColor(group, QPalette::Window, c(canvas));
        p.setColor(group, QPalette::WindowText, text(ink));
        p.setColor(group, QPalette::Base, c(surface));
        p.setColor(group, QPalette::AlternateBase, c(panel));
        p.setColor(group, QPalette::ToolTipBase, c(sheet));
        p.setColor(group, QPalette::ToolTipText, c(ink));
        p.setColor(group, QPalette::PlaceholderText, c(inkTertiary));
        p.setColor(group, QPalette::Text, text(ink));
        p.setColor(group, QPalette::Button, c(surface));
        p.setColor(group, QPalette::ButtonText, text(ink));
        p.setColor(group, QPalette::BrightText, c(onAccent));
        p.setColor(group, QPalette::Light, c(surfaceHover));
        p.setColor(group, QPalette::Midlight, c(surfaceHover));
        p.setColor(group, QPalette::Mid, c(hairlineStrong));
        p.setColor(group, QPalette::Dark, c(surfaceSunken));
        p.setColor(group, QPalette::Shadow, c(hairlineStrong));
        // Accent and onAccent swap lightness together: dark under white text in the light scheme,
        // light under near-black text in the dark one. Change them as a pair to keep selected text
        // readable.
        p.setColor(group, QPalette::Highlight, c(accent));
        p.setColor(group, QPalette::HighlightedText, c(onAccent));
        p.setColor(group, QPalette::Link, c(accentText));
        p.setColor(group, QPalette::LinkVisited, c(accentText));
    }
    return p;
}

} // namespace velmora
