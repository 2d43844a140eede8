#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One screen of the panel walkthrough: a panel of the main window, its headline and the notes
// pinned to the schematic of that panel.
struct WalkthroughStep
{
    // The part of the main window a step explains, in walkthrough order.
    enum class Panel {
        transcript,
        assistant,
        notes,
        apps,
    };

    struct Callout
    {
        enum class HorizontalEdge {
            leading,
            trailing,
        };

        // The anchor's height as a fraction of the panel card's: 0 its top edge, 1 its bottom.
        double y = 0;
        HorizontalEdge side = HorizontalEdge::leading;
        QString text;

        friend bool operator==(const Callout &, const Callout &) = default;
    };

    // The step's number, its position in the walkthrough plus one.
    int id = 0;
    Panel panel = Panel::transcript;
    QString title;
    // Top to bottom on the schematic.
    QList<Callout> callouts;

    // "Panel 3 of 4", out of `total` steps.
    QString kicker(qsizetype total) const;

    friend bool operator==(const WalkthroughStep &, const WalkthroughStep &) = default;
};

namespace WalkthroughPanels {

QString rawValue(WalkthroughStep::Panel panel);
// Exactly the four raw values, case-sensitive; anything else is none.
std::optional<WalkthroughStep::Panel> fromRawValue(const QString &raw);

} // namespace WalkthroughPanels

} // namespace velmora
