/*
 * Builds a step's kicker line and converts panels to and from their text names through one shared
 * table, which keeps both directions in agreement.
 */
#include "Models/Onboarding/WalkthroughStep.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A new panel needs an entry here and a larger array size; without one, rawValue() gives an empty
// string for it.
constexpr std::array<std::pair<WalkthroughStep::Panel, QLatin1StringView>, 4> panelNames { {
    { WalkthroughStep::Panel::transcript, "transcript"_L1 },
    { WalkthroughStep::Panel::assistant, "assistant"_L1 },
    { WalkthroughStep::Panel::notes, "notes"_L1 },
    { WalkthroughStep::Panel::apps, "apps"_L1 },
} };

} // namespace

QString WalkthroughStep::kicker(qsizetype total) const
{
    // id is printed unchecked: a default step gives "Panel 0 of 4".
    return u"Panel "_s + QString::number(id) + u" of "_s + QString::number(total);
}

namespace WalkthroughPanels {

QString rawValue(WalkthroughStep::Panel panel)
{
    for (const auto &[value, name] : panelNames) {
        if (value == panel)
            return name;
    }
    return {};
}

std::optional<WalkthroughStep::Panel> fromRawValue(const QString &raw)
{
    for (const auto &[value, name] : panelNames) {
        if (raw == name)
            return value;
    }
    return std::nullopt;
}

} // namespace WalkthroughPanels

} // namespace velmora
