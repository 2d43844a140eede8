#pragma once

#include "Models/AppNavigation.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <optional>

namespace velmora {

// The guided tour of the live screen: its stops, what each points at and which example pane it
// fills, and the rule that lets it start by itself.
namespace AppTour {

// In tour order.
enum class StopID { start, goal, transcript, notes, summary, blindSpots, chat, pastCalls, prompts, decisions };
// The live views a stop can point at; they mark themselves with the "tourAnchor" property.
// `copilotContent` is no stop's target: it is the copilot pane below its tab strip, where the
// copilot demos go.
enum class Anchor { start, goal, tabs, transcript, copilot, prompts, decisions, copilotContent };
// The side of its anchor on which a stop wants its card.
enum class Placement { below, above, leading, trailing };
// The example pane a stop shows.
enum class Demo { transcriptReplay, notes, summary, blindSpots, chat, pastCalls, decision };

struct Stop
{
    StopID id;
    Anchor anchor;
    QString title;
    QString body;
    Placement placement;

    bool operator==(const Stop &) const = default;
};

// The case names ("start", "blindSpots", ...).
QString rawValue(StopID id);
QString rawValue(Anchor anchor);
// Exactly a case name, case-sensitive; anything else is none.
std::optional<Anchor> anchorFromRawValue(const QString &raw);
Placement opposite(Placement placement);

// The ten stops, in order.
const QList<Stop> &stops();
// The stops whose anchor has been measured, in their order.
QList<Stop> visible(const QList<Stop> &stops, const QSet<Anchor> &anchored);
std::optional<Demo> demo(StopID id);
// Only on an idle live screen, never seen before, without saved calls and with setup complete.
bool shouldAutoStart(bool seen, AppScreen screen, bool hasHistory, bool setupComplete, bool isRecording);

// From the top of the copilot pane to the top of the region the copilot demos fill, when the
// pane's content area was not measured.
inline constexpr double copilotPaneTop = 164;

} // namespace AppTour

// Where the tour's card, pointer and demo panes go, in the overlay's space (origin top-left, y
// downwards). Pure.
namespace TourLayout {

inline constexpr double gap = 12, margin = 12, cardWidth = 300, replayMinHeight = 320, decisionRowHeight = 36,
                        decisionRowInset = 16;

struct Resolved
{
    QRectF frame;
    AppTour::Placement side;

    bool operator==(const Resolved &) const = default;
};
// The card's frame on the preferred side, else on the opposite one when only that fits, clamped
// into the bounds less the margin.
Resolved resolve(const QRectF &anchor, const QSizeF &card, AppTour::Placement placement, const QRectF &bounds);

struct Pointer
{
    QPointF point; // on the card's edge towards the anchor
    double rotation; // degrees: 0 with the card below its anchor, 180 above, 90 leading, -90 trailing

    bool operator==(const Pointer &) const = default;
};
Pointer pointer(const QRectF &anchor, const QRectF &card, AppTour::Placement side);

// The transcript replay's region: the transcript area, stretched up to just under the tab strip
// when it is short.
QRectF replayRegion(const QRectF &transcript, const std::optional<QRectF> &tabs);
// The region of a demo's pane; none without a demo or without the anchor it needs.
std::optional<QRectF> demoRect(const std::optional<AppTour::Demo> &demo, const QHash<AppTour::Anchor, QRectF> &rects);

} // namespace TourLayout

} // namespace velmora
