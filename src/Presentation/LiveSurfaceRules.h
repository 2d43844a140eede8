#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace velmora {

// The live screen's column sizes, in device-independent pixels.
namespace CopilotLayout {
inline constexpr int copilotWidth = 336;
inline constexpr int meetingMinWidth = 480;
inline constexpr int threshold = meetingMinWidth + copilotWidth;
inline constexpr int defaultWindowWidth = 1080;
inline constexpr int defaultWindowHeight = 840;
} // namespace CopilotLayout

namespace LiveSurfaceRules {

// From this surface height on the notes editor gets its full height.
inline constexpr double fullEditorTier = 640;
inline constexpr double fullEditorHeight = 180;
inline constexpr double compactEditorHeight = 80;

// The copilot column shows only while the user wants it and both columns fit; at exactly the
// threshold it shows.
bool showsCopilotColumn(bool wanted, double width);
double notesEditorHeight(double height);
// The listed cards still unseen, counted card by card: an unseen id of no listed card counts nothing.
int unseenCardCount(const QList<Suggestion> &cards, const QSet<QUuid> &unseen);

} // namespace LiveSurfaceRules

} // namespace velmora
