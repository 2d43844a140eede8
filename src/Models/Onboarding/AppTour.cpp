/*
 * Supplies a guided tour's stops and the geometry for showing them. The stop list is built once
 * and shared; visible() narrows it to the stops whose anchor is among those passed in, and demo()
 * says which demonstration, if any, goes with a stop. For layout, resolve() turns an anchor
 * rectangle and a card size into a card frame and the side it ended up on. pointer() needs that
 * returned side, not the stop's preferred one, because resolve() may have flipped it. demoRect()
 * works separately, from a table of anchor rectangles, to find where a demonstration is drawn.
 */
#include "AppTour.h"

#include "Platform/PlatformWording.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace AppTour {

namespace {

// A stop without an entry here gets a null string from rawValue(), with no other sign that it was
// left out.
constexpr std::pair<StopID, const char16_t *> stopNames[] = {
    { StopID::start, u"start" },
    { StopID::goal, u"goal" },
    { StopID::transcript, u"transcript" },
    { StopID::notes, u"notes" },
    { StopID::summary, u"summary" },
    { StopID::blindSpots, u"blindSpots" },
    { StopID::chat, u"chat" },
    { StopID::pastCalls, u"pastCalls" },
    { StopID::prompts, u"prompts" },
    { StopID::decisions, u"decisions" },
};

// Read in both directions, by rawValue() and anchorFromRawValue(), so the names must stay
// distinct: the reverse lookup returns the first match.
constexpr std::pair<Anchor, const char16_t *> anchorNames[] = {
    { Anchor::start, u"start" },
    { Anchor::goal, u"goal" },
    { Anchor::tabs, u"tabs" },
    { Anchor::transcript, u"transcript" },
    { Anchor::copilot, u"copilot" },
    { Anchor::prompts, u"prompts" },
    { Anchor::decisions, u"decisions" },
    { Anchor::copilotContent, u"copilotContent" },
};

// The start, goal and prompts stops have no entry, so demo() gives none for them and demoRect()
// then gives no rectangle.
constexpr std::pair<StopID, Demo> demos[] = {
    { StopID::transcript, Demo::transcriptReplay },
    { StopID::notes, Demo::notes },
    { StopID::summary, Demo::summary },
    { StopID::blindSpots, Demo::blindSpots },
    { StopID::chat, Demo::chat },
    { StopID::pastCalls, Demo::pastCalls },
    { StopID::decisions, Demo::decision },
};

// The array is taken by reference so that its length is deduced and a table can grow without a
// separate count.
template<typename Value, std::size_t count>
QString nameOf(const std::pair<Value, const char16_t *> (&names)[count], Value value)
{
    for (const auto &[candidate, name] : names) {
        if (candidate == value)
            return QString::fromUtf16(name);
    }
    return {};
}

// The order here is the tour's order, which visible() preserves. Transcript, notes and summary
// share one anchor, as do blind spots, chat and past calls, so each trio is shown or dropped
// together.
QList<Stop> makeStops()
{
    const QString computer = PlatformWording::thisComputer();
    return {
        { StopID::start, Anchor::start, u"Start"_s,
            u"Records both sides — your mic and the call — on "_s + computer
                + u". The first time, setup appears here; you can start while the speech model finishes "
                  u"downloading, and the transcript begins when it lands."_s,
            Placement::below },
        { StopID::goal, Anchor::goal, u"Prepare the call"_s,
            u"Set what this call must achieve, who is on it and your role. Answers and ridav uzivu are judged "
            u"against these — fill them in before the call, not during it."_s,
            Placement::leading },
        { StopID::transcript, Anchor::transcript, u"A call, the way Brindove hears it"_s,
            u"This is the fictional example arriving as a live call does — voices split, on "_s + computer
                + u" by default, card numbers and keys stripped before anything is sent."_s,
            Placement::trailing },
        { StopID::notes, Anchor::transcript, u"Notes are yours"_s,
            u"Type while the call runs; notes save with it and stay private unless you send them. The agenda heads "
            u"them, so what you meant to cover is the first thing on the page."_s,
            Placement::trailing },
        { StopID::summary, Anchor::transcript, u"Live Summary keeps the thread"_s,
            u"What changed, why it matters and the next action — every line carries a quote from this call, so it "
            u"cannot say anything the call did not."_s,
            Placement::trailing },
        { StopID::blindSpots, Anchor::copilot, u"Ridav uzivu, as they are found"_s,
            u"The Copilot watches the call and raises what nobody asked, quoting the words that triggered it. Here, "
            u"two from the example, the way they land."_s,
            Placement::leading },
        { StopID::chat, Anchor::copilot, u"Ask about the call"_s,
            u"Questions are answered from the transcript, with the evidence quoted — here, one asked of the "
            u"example."_s,
            Placement::leading },
        { StopID::pastCalls, Anchor::copilot, u"Past calls, beside this one"_s,
            u"Earlier calls open here while this one runs; the Copilot reads them as context, and their decisions "
            u"come back into the ledger."_s,
            Placement::leading },
        { StopID::prompts, Anchor::prompts, u"Run a prompt"_s,
            u"Prompts turn the conversation into agendas, action items and answers"_s + u". "_s
                + PlatformWording::commandKey() + u"+\\ hides the Copilot — the meeting never folds."_s,
            Placement::leading },
        { StopID::decisions, Anchor::decisions, u"Decisions"_s,
            u"Log decisions as they happen — this one is the example's. They become the record your next calls can "
            u"read, and prompts cite what they read."_s,
            Placement::above },
    };
}

} // namespace

QString rawValue(StopID id)
{
    return nameOf(stopNames, id);
}

QString rawValue(Anchor anchor)
{
    return nameOf(anchorNames, anchor);
}

// The match is exact and case-sensitive; an unknown or empty name gives none.
std::optional<Anchor> anchorFromRawValue(const QString &raw)
{
    for (const auto &[anchor, name] : anchorNames) {
        if (raw == QStringView(name))
            return anchor;
    }
    return std::nullopt;
}

Placement opposite(Placement placement)
{
    switch (placement) {
    case Placement::below:
        return Placement::above;
    case Placement::above:
        return Placement::below;
    case Placement::leading:
        return Placement::trailing;
    case Placement::trailing:
        return Placement::leading;
    }
    // Reached only by a value outside the enumerators, which is handed back unchanged.
    return placement;
}

const QList<Stop> &stops()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid. The platform wording inside the texts is fixed from that moment.
    static const QList<Stop> list = makeStops();
    return list;
}

QList<Stop> visible(const QList<Stop> &stops, const QSet<Anchor> &anchored)
{
    QList<Stop> shown;
    for (const Stop &stop : stops) {
        if (anchored.contains(stop.anchor))
            shown.append(stop);
    }
    return shown;
}

std::optional<Demo> demo(StopID id)
{
    for (const auto &[stop, pane] : demos) {
        if (stop == id)
            return pane;
    }
    return std::nullopt;
}

// One failing condition is enough to keep the tour from starting by itself, including a recording
// in progress or any earlier history.
bool shouldAutoStart(bool seen, AppScreen screen, bool hasHistory, bool setupComplete, bool isRecording)
{
    return !seen && screen == AppScreen::live && !hasHistory && setupComplete && !isRecording;
}

} // namespace AppTour

namespace TourLayout {

namespace {

using AppTour::Placement;

// x0 matters only above and below the anchor. Beside it the card is centred vertically: an anchor
// centred at y 200 and a card 120 high give a top of 140. Nothing is kept within bounds here;
// resolve() does that.
QRectF frameFor(const QRectF &anchor, const QSizeF &card, Placement placement, double x0)
{
    const double w = card.width();
    const double h = card.height();
    switch (placement) {
    case Placement::below:
        return { x0, anchor.bottom() + gap, w, h };
    case Placement::above:
        return { x0, anchor.top() - gap - h, w, h };
    case Placement::leading:
        return { anchor.left() - gap - w, anchor.center().y() - h / 2, w, h };
    case Placement::trailing:
        return { anchor.right() + gap, anchor.center().y() - h / 2, w, h };
    }
    return { x0, anchor.bottom() + gap, w, h };
}

// Edges included; QRectF::contains would refuse an empty card.
bool fits(const QRectF &area, const QRectF &frame)
{
    return frame.left() >= area.left() && frame.right() <= area.right() && frame.top() >= area.top()
        && frame.bottom() <= area.bottom();
}

} // namespace

Resolved resolve(const QRectF &anchor, const QSizeF &card, AppTour::Placement placement, const QRectF &bounds)
{
    const double w = card.width();
    const double h = card.height();
    // Lines the card up with the anchor's edge nearer the window's side, so it extends inwards. In
    // bounds from 0 to 1000, an anchor from 700 to 800 has its centre past 500, so a card 300 wide
    // starts at 800 - 300 = 500.
    const double x0 = anchor.center().x() <= bounds.center().x() ? anchor.left() : anchor.right() - w;
    const QRectF usable = bounds.adjusted(margin, margin, -margin, -margin);

    Placement side = placement;
    QRectF frame = frameFor(anchor, card, placement, x0);
    // The opposite side is taken only if the card fits there completely. When neither fits, the
    // requested side stays and the clamping below moves the card, which may then overlap the
    // anchor.
    if (!fits(usable, frame)) {
        const QRectF other = frameFor(anchor, card, AppTour::opposite(placement), x0);
        if (fits(usable, other)) {
            frame = other;
            side = AppTour::opposite(placement);
        }
    }
    // Pinned to the leading or top edge when larger than the usable area.
    const double x = std::min(std::max(frame.x(), usable.left()), std::max(usable.left(), usable.right() - w));
    // With a usable area from 20 to 420, a card 100 high wanted at 380 moves to 320. One 500 high
    // would have a limit of -80, which the inner max raises to 20.
    const double y = std::min(std::max(frame.y(), usable.top()), std::max(usable.top(), usable.bottom() - h));
    return { QRectF(x, y, w, h), side };
}

// Puts the tip on the card edge facing the anchor, level with the anchor's centre where the
// corners allow. Angles run clockwise from pointing up, so a card below its anchor gets 0.
Pointer pointer(const QRectF &anchor, const QRectF &card, AppTour::Placement side)
{
    // Clear of the card's rounded corners.
    constexpr double corner = 16;
    // For a card from 100 to 400 and an anchor centred at 90, the tip sits at 116. On a card
    // narrower than two corners the right-hand limit wins, as min is applied last.
    const double x = std::min(std::max(anchor.center().x(), card.left() + corner), card.right() - corner);
    const double y = std::min(std::max(anchor.center().y(), card.top() + corner), card.bottom() - corner);
    switch (side) {
    case Placement::below:
        return { QPointF(x, card.top()), 0 };
    case Placement::above:
        return { QPointF(x, card.bottom()), 180 };
    case Placement::leading:
        return { QPointF(card.right(), y), 90 };
    case Placement::trailing:
        return { QPointF(card.left(), y), -90 };
    }
    return { QPointF(x, card.top()), 0 };
}

// A transcript that is tall enough is used whole. A shorter one gives way to the space from just
// under the tabs down to its own bottom edge, keeping its left and width.
QRectF replayRegion(const QRectF &transcript, const std::optional<QRectF> &tabs)
{
    if (transcript.height() >= replayMinHeight || !tabs)
        return transcript;
    const double top = tabs->bottom() + gap;
    // Guarantees a positive height; if the tabs end too low, the transcript's own rectangle is
    // used.
    if (top < transcript.bottom())
        return { transcript.left(), top, transcript.width(), transcript.bottom() - top };
    return transcript;
}

// Gives none without a demo or when the rectangle it depends on is absent. Tabs and Copilot
// content are optional refinements with fallbacks.
std::optional<QRectF> demoRect(const std::optional<AppTour::Demo> &demo, const QHash<AppTour::Anchor, QRectF> &rects)
{
    using AppTour::Anchor;
    using AppTour::Demo;
    if (!demo)
        return std::nullopt;
    switch (*demo) {
    case Demo::transcriptReplay:
    case Demo::notes:
    case Demo::summary: {
        const auto transcript = rects.constFind(Anchor::transcript);
        if (transcript == rects.constEnd())
            return std::nullopt;
        const auto tabs = rects.constFind(Anchor::tabs);
        // The end iterator must not be dereferenced, so absent tabs are passed on as none.
        return replayRegion(*transcript, tabs == rects.constEnd() ? std::nullopt : std::optional<QRectF>(*tabs));
    }
    case Demo::blindSpots:
    case Demo::chat:
    case Demo::pastCalls: {
        const auto pane = rects.constFind(Anchor::copilot);
        if (pane == rects.constEnd())
            return std::nullopt;
        // Below the pane's own header, block and tab strip, wherever they end on this platform.
        const auto content = rects.constFind(Anchor::copilotContent);
        // The content's top counts only if its top-left corner lies within the pane; otherwise a
        // fixed offset from the pane's top is used.
        const double top = content != rects.constEnd() && pane->contains(content->topLeft())
            ? content->top()
            : pane->top() + AppTour::copilotPaneTop;
        // A pane 400 wide starting at 600 gives 368 from 616. The max calls keep a tiny pane from
        // producing a negative size.
        return QRectF(
            pane->left() + 16, top, std::max(pane->width() - 32, 0.0), std::max(pane->bottom() - 16 - top, 0.0));
    }
    case Demo::decision: {
        const auto decisions = rects.constFind(Anchor::decisions);
        if (decisions == rects.constEnd())
            return std::nullopt;
        // The row sits above the anchor, its bottom edge one gap from the anchor's top.
        return QRectF(decisions->left() + decisionRowInset, decisions->top() - gap - decisionRowHeight,
            std::max(decisions->width() - 2 * decisionRowInset, 0.0), decisionRowHeight);
    }
    }
    return std::nullopt;
}

} // namespace TourLayout

} // namespace velmora
