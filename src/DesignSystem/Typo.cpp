#include "DesignSystem/Typo.h"

#include "Config/Config.h"

#include <QFontDatabase>

namespace velmora {

std::span<const Typo::NamedFont> Typo::all()
{
    static constexpr NamedFont tokens[] = {
        { "displayL", &displayL },
        { "title", &title },
        { "headline", &headline },
        { "bodyStrong", &bodyStrong },
        { "body", &body },
        { "callout", &callout },
        { "label", &label },
        { "caption", &caption },
        { "onboardingBody", &onboardingBody },
        { "onboardingCaption", &onboardingCaption },
        { "onboardingMeta", &onboardingMeta },
        { "sidebarBody", &sidebarBody },
        { "mono", &mono },
        { "monoL", &monoL },
        { "monoS", &monoS },
    };
    return tokens;
}

QFont Typo::font(const FontToken &token)
{
    return readingFont(token, 1.0);
}

QFont Typo::readingFont(const FontToken &token, double scale)
{
    // No rounded system face exists here: rounded tokens use the standard family at their weight.
    QFont font = token.design == FontToken::Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are device-independent pixels; Qt's points are 1/72 in at 96 dpi.
    font.setPointSizeF(token.size * Config::clampedReadingTextScale(scale) * 72.0 / 96.0);
    font.setWeight(token.weight);
    return font;
}

} // namespace velmora
