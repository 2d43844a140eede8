/*
 * Places the meeting column, the copilot column and the edge tab by hand, and slides between the
 * open and folded arrangements. The store's visibility and the surface's width decide the target
 * in follow(); place() turns the target and the slide's progress into geometry. m_target says
 * which arrangement holds, while m_shown runs from 0 (folded) to 1 (open) and may lag behind it
 * during a slide. Unseen counts take a separate path from the signal cards to the tab.
 */
#include "Views/Live/LiveSurface.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Presentation/LiveSurfaceRules.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/CopilotLayout.h"
#include "Views/Live/CopilotEdgeTab.h"
#include "Views/MeetingColumn.h"
#include "Views/MeetingNotesSection.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

// Each value is defined in two places; the build stops if one is changed without the other.
static_assert(MeetingNotesSection::fullEditorTier == LiveSurfaceRules::fullEditorTier);
static_assert(MeetingNotesSection::compactEditorHeight == LiveSurfaceRules::compactEditorHeight);

namespace {

// The copilot column's own ground: the canvas, clipped to the column, with the divider to the
// meeting column along its leading edge.
class CopilotColumnGround final : public QWidget
{
public:
    CopilotColumnGround(QWidget *pane, QWidget *dock, QWidget *parent)
        : QWidget(parent)
        , m_divider(new Hairline(true, false, this))
    {
        setObjectName(u"live.copilotColumn"_s);
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(pane, 1);
        // The dock is optional; without it the pane fills the whole column.
        if (dock)
            stack->addWidget(dock);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas.resolve(this));
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The divider is outside the layout, so it must be resized by hand, and raised because the
        // pane covers the same left edge.
        m_divider->setGeometry(0, 0, 1, height());
        m_divider->raise();
    }

private:
    Hairline *m_divider;
};

} // namespace

LiveSurface::LiveSurface(CopilotVisibilityStore &copilot, SignalCardsFacade &signalCards, MeetingColumn *meetingColumn,
    QWidget *copilotPane, QWidget *promptDock, QWidget *parent)
    : QWidget(parent)
    , m_copilot(copilot)
    , m_signalCards(signalCards)
    , m_meeting(meetingColumn)
    , m_column(new CopilotColumnGround(copilotPane, promptDock, this))
    , m_edgeTab(new CopilotEdgeTab(this))
    , m_slide(new QVariantAnimation(this))
{
    setObjectName(u"live.surface"_s);
    setMinimumWidth(CopilotLayout::meetingMinWidth);
    m_meeting->setParent(this);
    m_meeting->setMinimumWidth(CopilotLayout::meetingMinWidth);
    m_column->setFixedWidth(CopilotLayout::copilotWidth);

    m_slide->setDuration(Motion::smooth.durationMs);
    m_slide->setEasingCurve(Motion::smooth.curve);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        place();
    });
    connect(m_edgeTab, &QAbstractButton::clicked, &copilot, &CopilotVisibilityStore::reveal);
    connect(&copilot, &CopilotVisibilityStore::isVisibleChanged, this, &LiveSurface::follow);
    connect(&signalCards, &SignalCardsFacade::suggestionsChanged, this, &LiveSurface::countUnseen);
    connect(&signalCards, &SignalCardsFacade::unseenSuggestionIDsChanged, this, &LiveSurface::countUnseen);

    // Sets the first state directly, so nothing slides on opening. The width may not be final yet;
    // resizeEvent() applies the rule again.
    m_target = showsCopilotColumn();
    m_shown = m_target ? 1 : 0;
    countUnseen();
    place();
}

LiveSurface::~LiveSurface() = default;

bool LiveSurface::showsCopilotColumn() const
{
    return LiveSurfaceRules::showsCopilotColumn(m_copilot.isVisible(), width());
}

void LiveSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_meeting->setNotesEditorHeight(LiveSurfaceRules::notesEditorHeight(height()));
    follow();
    // Needed even after follow(), which returns early when the target is unchanged although the
    // new size still moves everything.
    place();
}

// Starts a slide only when the fold rule's answer changes, so repeated calls during a resize do
// not restart one under way.
void LiveSurface::follow()
{
    const bool target = showsCopilotColumn();
    if (target == m_target)
        return;
    m_target = target;
    m_slide->stop();
    // Only a surface on screen slides; one laid out before it shows is simply placed.
    if (!isVisible() || Motion::reduceMotion()) {
        m_shown = target ? 1 : 0;
        place();
        return;
    }
    // A slide reversed midway goes on from the current position: folding again at 0.4 runs from
    // 0.4 to 0, not from 1.
    m_slide->setStartValue(m_shown);
    m_slide->setEndValue(target ? 1.0 : 0.0);
    m_slide->start();
    place();
}

void LiveSurface::place()
{
    // Which of the two shows follows the fold rule at once; the slide only moves them.
    m_column->setVisible(m_target);
    m_edgeTab->setVisible(!m_target);
    const int w = width();
    const int columnWidth = CopilotLayout::copilotWidth;
    // Adding 0.5 before the cut rounds to the nearest pixel: 150.4 gives 150 and 150.6 gives 151.
    const int columnIn = int(columnWidth * m_shown + 0.5);
    // A folding column leaves at once, so the meeting column never stands beside an empty strip.
    const int meetingWidth = m_target ? w - columnIn : w;
    // While the column is in, the remaining width can fall below the meeting column's minimum; the
    // minimum then wins.
    m_meeting->setGeometry(0, 0, std::max(meetingWidth, CopilotLayout::meetingMinWidth), height());
    // The column keeps its full width and only its left edge moves, so its content is not laid out
    // again at each step; the part past the right edge is clipped.
    m_column->setGeometry(w - columnIn, 0, columnWidth, height());
    const QSize tab = m_edgeTab->sizeHint();
    const int tabIn = int(tab.width() * (1 - m_shown) + 0.5);
    // The tab moves against the column: at m_shown 1 it lies wholly beyond the right edge, at 0 it
    // is fully in.
    m_edgeTab->setGeometry(w - tabIn, 0, tab.width(), tab.height());
    // The meeting column spans the full width when folded and was given its parent after the tab
    // was created, so it would otherwise cover the tab.
    m_edgeTab->raise();
}

// Runs even while the tab is hidden, so the count is already right when the column folds.
void LiveSurface::countUnseen()
{
    m_edgeTab->setUnseen(
        LiveSurfaceRules::unseenCardCount(m_signalCards.suggestions(), m_signalCards.unseenSuggestionIDs()));
}

} // namespace velmora

#include "moc_LiveSurface.cpp"
