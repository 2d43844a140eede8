#pragma once

#include "Models/Onboarding/WalkthroughStep.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace velmora::WalkthroughLayout {

inline constexpr double wireframeWidth = 380;
inline constexpr double bubbleWidth = 190;
inline constexpr double connectorGap = 14;
// Kept clear on the schematic area's left and right.
inline constexpr double sideMargin = 16;
inline constexpr double dotDiameter = 7;
inline constexpr QSizeF minimumSheetSize { 860, 560 };

// Where one note of a step goes, in the coordinates inside the side margins.
struct CalloutPlacement
{
    QPointF anchor;
    QRectF dot;
    QRectF connector;
    // The note's top-left corner; it is `bubbleWidth` wide and as tall as its text.
    QPointF bubbleOrigin;
    // The note's lines hug the edge nearest the schematic.
    bool alignedTrailing = false;
};

struct Placement
{
    // The frame the schematic is given, and its panel card centred in it.
    QRectF schematic;
    QRectF card;
    QList<CalloutPlacement> callouts;
};

// The schematic and the notes of `step` in an area of `inner` (its size inside the margins).
Placement place(const WalkthroughStep &step, QSizeF inner);

// What one press does to the shown step: the primary button either moves on or finishes.
struct Move
{
    int index = 0;
    bool finishes = false;
};
Move primary(int index, qsizetype count);
// Back is offered from the second step on; on the first it changes nothing.
bool offersBack(int index);
int back(int index);

// The opacities of the leaving and the arriving step while they cross-fade, eased in and out,
// at `progress` from 0 to 1.
struct Fade
{
    double leaving = 1;
    double arriving = 0;
};
Fade crossFade(double progress);

} // namespace velmora::WalkthroughLayout
