/*
 * Computes where the schematic, its card and the notes of a step go, and what a press or a
 * cross-fade does to the shown step. Nothing is stored here: the caller keeps the index and
 * progress and passes them in. Card sizes come from the schematic's tables, so the notes follow
 * the card's edges.
 */
#include "Presentation/WalkthroughLayout.h"

#include "Presentation/WalkthroughSteps.h"

#include <QEasingCurve>

#include <algorithm>

namespace velmora::WalkthroughLayout {

Placement place(const WalkthroughStep &step, QSizeF inner)
{
    const double cardHeight = WalkthroughWireframeTables::cardHeight;
    const double cardWidth = WalkthroughWireframeTables::cardWidth(step.panel);
    const double width = inner.width();
    const double height = inner.height();
    // Keeps 20 above and below the card, or 12 to the area's edge when that is tighter: a height
    // of 560 gives 420, a height of 400 gives 376.
    const double frameHeight = std::min(cardHeight + 40, height - 24);
    const double x0 = (width - wireframeWidth) / 2;
    const double y0 = (height - frameHeight) / 2;
    // Follows the card even when a short area squeezes the frame below the card's height.
    const double top = y0 + (frameHeight - cardHeight) / 2;
    const double centre = x0 + wireframeWidth / 2;

    Placement placement;
    placement.schematic = QRectF(x0, y0, wireframeWidth, frameHeight);
    placement.card = QRectF(centre - cardWidth / 2, top, cardWidth, cardHeight);
    for (const WalkthroughStep::Callout &callout : step.callouts) {
        const bool leading = callout.side == WalkthroughStep::Callout::HorizontalEdge::leading;
        // `callout.y` is a fraction of the card's height, so 0.5 is its middle on either side.
        const QPointF anchor(leading ? centre - cardWidth / 2 : centre + cardWidth / 2, top + callout.y * cardHeight);
        const double connectorWidth = connectorGap - 4;
        const double connectorCentre = anchor.x() + (leading ? -8 : 8);
        CalloutPlacement note;
        note.anchor = anchor;
        note.dot = QRectF(anchor.x() - dotDiameter / 2, anchor.y() - dotDiameter / 2, dotDiameter, dotDiameter);
        // Runs from 3 to 13 outside the card's edge: it starts under the dot, whose radius is 3.5,
        // and stops 1 short of the bubble.
        note.connector = QRectF(connectorCentre - connectorWidth / 2, anchor.y() - 0.5, connectorWidth, 1);
        note.bubbleOrigin = leading ? QPointF(anchor.x() - connectorGap - bubbleWidth, anchor.y() - 14)
                                    : QPointF(anchor.x() + connectorGap, anchor.y() - 14);
        note.alignedTrailing = leading;
        placement.callouts.append(note);
    }
    return placement;
}

Move primary(int index, qsizetype count)
{
    // The last index stays put and finishes, as does any index when `count` is 0.
    if (index + 1 >= count)
        return { index, true };
    return { index + 1, false };
}

bool offersBack(int index)
{
    return index >= 1;
}

int back(int index)
{
    return offersBack(index) ? index - 1 : index;
}

Fade crossFade(double progress)
{
    // Progress 0.25 eases to 0.125, giving opacities 0.875 and 0.125; the pair adds up to 1.
    const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(std::clamp(progress, 0.0, 1.0));
    return { 1 - eased, eased };
}

} // namespace velmora::WalkthroughLayout
