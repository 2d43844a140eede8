#pragma once

#include <QFont>

#include <span>

namespace velmora {

// A font token: the system font at a fixed size (device-independent pixels) and weight.
struct FontToken
{
    enum class Design { standard, rounded, monospaced };
    double size;
    QFont::Weight weight;
    Design design = Design::standard;
};

namespace Typo {

inline constexpr FontToken displayL { 26, QFont::DemiBold, FontToken::Design::rounded };
inline constexpr FontToken title { 18, QFont::DemiBold, FontToken::Design::rounded };
inline constexpr FontToken headline { 15, QFont::DemiBold, FontToken::Design::rounded };
inline constexpr FontToken bodyStrong { 14, QFont::DemiBold };
inline constexpr FontToken body { 14, QFont::Normal };
inline constexpr FontToken callout { 13, QFont::Normal };
inline constexpr FontToken label { 11, QFont::DemiBold, FontToken::Design::rounded };
inline constexpr FontToken caption { 11, QFont::Normal };
inline constexpr FontToken onboardingBody { 15, QFont::Normal };
// The onboarding body at the weights its titles use.
inline constexpr FontToken onboardingBodyMedium { 15, QFont::Medium };
inline constexpr FontToken onboardingBodySemibold { 15, QFont::DemiBold };
inline constexpr FontToken onboardingCaption { 13, QFont::Normal };
inline constexpr FontToken onboardingMeta { 12, QFont::Medium };
inline constexpr FontToken sidebarBody { 13, QFont::Normal };
inline constexpr FontToken mono { 11, QFont::Medium, FontToken::Design::monospaced };
inline constexpr FontToken monoL { 13, QFont::Medium, FontToken::Design::monospaced };
inline constexpr FontToken monoS { 10, QFont::Normal, FontToken::Design::monospaced };

struct NamedFont
{
    const char *name;
    const FontToken *token;
};
// Every token above with its name, in declaration order.
std::span<const NamedFont> all();

// The token's font, at its fixed size.
QFont font(const FontToken &token);
// The token's font for reading text (transcript, answers) at `scale`, clamped as the setting is.
QFont readingFont(const FontToken &token, double scale);

} // namespace Typo

} // namespace velmora
