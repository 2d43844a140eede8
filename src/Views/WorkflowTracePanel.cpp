/*
 * Builds the fixed widgets of the panel once and afterwards changes only their texts and
 * visibility, while the origin view and the step and source rows are created and deleted as the
 * data changes. New data and a changed fold go through refresh(), which derives m_observed from
 * the options, updates origin and header, and ends in rebuildExpanded(). The show-all buttons and
 * a change in retry availability enter at rebuildExpanded() directly, so they work on the
 * m_observed of the last refresh. Both paths finish in remeasure(), which makes the layouts forget
 * their old sizes.
 */
#include "WorkflowTracePanel.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/WorkflowTraceRules.h"
#include "Views/PromptActivityViews.h"
#include "Views/ThemedWidgets.h"
#include "Views/WorkflowTraceRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken panelMedium { 11, QFont::Medium };
constexpr FontToken panelSemibold { 11, QFont::DemiBold };

// Installs the column as the owner's layout, so the owner must not have a layout yet: Qt refuses a
// second one. The margins are zeroed because a new layout otherwise takes them from the style.
QVBoxLayout *panelStack(QWidget *owner, int spacing)
{
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Takes index 0 until nothing is left, since the remaining items move up after each removal. A
// taken item belongs to the caller and does not own its widget, so both are deleted; deleting the
// item alone would leave the row alive as a child of the container. The container must already
// have a layout.
void clearPanelRows(QWidget *container)
{
    while (QLayoutItem *item = container->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The button starts without a text. rebuildExpanded() gives it title and accessible name, or hides
// it when there is no title.
StyledButton *panelShowAllButton(const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(QuietButtonStyle {}, QString(), identifier, parent);
    button->setLabelParts({ .font = Typo::caption });
    return button;
}

} // namespace

// The closing refresh() reads the widgets created here, so it has to stay the last step.
WorkflowTracePanel::WorkflowTracePanel(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_column(panelStack(this, Space::s))
    , m_originSlot(new QWidget(this))
    , m_card(new CardModifier(Space::m, Radius::m, Theme::surface, this))
{
    setObjectName(u"prompt.activity"_s);
    auto *originColumn = panelStack(m_originSlot, 0);
    // The gap below the origin belongs to the slot, so it goes away with the slot when there is no
    // origin.
    originColumn->setContentsMargins(0, 0, 0, Space::xs);
    m_column->addWidget(m_originSlot);
    m_column->addWidget(m_card);

    // Has no parent until setContent() hands it to the card at the end of the construction.
    auto *body = new QWidget;
    QVBoxLayout *cardColumn = panelStack(body, Space::s);
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    m_toggle = new ActivityToggle(u"prompt.activity.toggle"_s, body);
    m_toggle->setAccessibleDescription(u"Shows the actions and sources for this answer"_s);
    auto *toggleRow = new QHBoxLayout(m_toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(Space::s);
    m_chevron = new SymbolView(u"chevron.right"_s, 9, Theme::inkSecondary, 12, m_toggle);
    m_chevron->setFixedHeight(16);
    toggleRow->addWidget(m_chevron, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(Space::xs);
    m_action = new ThemedLabel(QString(), panelSemibold, Theme::inkSecondary, m_toggle);
    m_action->setElidesAtEnd(true);
    m_action->setFixedHeight(16);
    // With an ignored width hint a long action is elided instead of widening the panel, and the
    // fixed height keeps the header from jumping when the text changes.
    m_action->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_summary = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, m_toggle);
    m_summary->setElidesAtEnd(true);
    m_summary->setFixedHeight(14);
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lines->addWidget(m_action);
    lines->addWidget(m_summary);
    toggleRow->addLayout(lines, 1);
    // Stop stands beside the toggle, not inside it, so a click on Stop does not also fold or
    // unfold the card.
    header->addWidget(m_toggle, 1, Qt::AlignTop);
    m_stop = new StyledButton(QuietButtonStyle {}, u"Stop"_s, u"prompt.activity.stop"_s, body);
    m_stop->setLabelParts({ .font = panelMedium });
    m_stop->setAccessibleName(u"Stop this answer"_s);
    header->addWidget(m_stop, 0, Qt::AlignTop);
    cardColumn->addLayout(header);

    m_expandedArea = new QWidget(body);
    QVBoxLayout *expanded = panelStack(m_expandedArea, Space::s);
    m_researcher = new QWidget(m_expandedArea);
    m_researcher->setAccessibleName(u"Brindove researcher checks the connected apps for this request"_s);
    auto *researcher = new QHBoxLayout(m_researcher);
    researcher->setContentsMargins(0, 0, 0, 0);
    researcher->setSpacing(Space::xs);
    researcher->addWidget(new SymbolView(u"magnifyingglass"_s, 11, Theme::inkSecondary, m_researcher));
    researcher->addWidget(new ThemedLabel(u"Brindove researcher"_s, panelMedium, Theme::inkSecondary, m_researcher));
    researcher->addStretch(1);
    expanded->addWidget(m_researcher);
    m_rows = new QWidget(m_expandedArea);
    panelStack(m_rows, 0);
    expanded->addWidget(m_rows);
    m_stepsButton = panelShowAllButton(u"prompt.activity.show-all-steps"_s, m_expandedArea);
    expanded->addWidget(m_stepsButton, 0, Qt::AlignLeft);
    m_sources = new QWidget(m_expandedArea);
    QVBoxLayout *sources = panelStack(m_sources, Space::s);
    sources->addWidget(new Hairline(false, false, m_sources));
    sources->addWidget(new ThemedLabel(u"Sources"_s, panelSemibold, Theme::inkSecondary, m_sources));
    m_sourceRows = new QWidget(m_sources);
    panelStack(m_sourceRows, Space::s);
    sources->addWidget(m_sourceRows);
    m_sourcesButton = panelShowAllButton(u"prompt.activity.show-all-sources"_s, m_sources);
    sources->addWidget(m_sourcesButton, 0, Qt::AlignLeft);
    expanded->addWidget(m_sources);
    cardColumn->addWidget(m_expandedArea);
    m_card->setContent(body);

    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws. refresh() also hides the button in that case.
        if (m_options.onStop)
            m_options.onStop();
    });
    // The header does not depend on the show-all choices, so rebuilding the rows is enough here
    // and for the sources below.
    connect(m_stepsButton, &QAbstractButton::clicked, this, [this] {
        m_showAllSteps = !m_showAllSteps;
        rebuildExpanded();
    });
    connect(m_sourcesButton, &QAbstractButton::clicked, this, [this] {
        m_showAllSources = !m_showAllSources;
        rebuildExpanded();
    });
    refresh();
}

WorkflowTracePanel::~WorkflowTracePanel() = default;

void WorkflowTracePanel::setTrace(
    const QList<WorkflowStep> &steps, bool streaming, const std::optional<PromptActivitySnapshot> &activity)
{
    // The callbacks are neither compared nor replaced: they stay those given to the constructor. A
    // different answer from canRetry is therefore not noticed here and needs
    // retryAvailabilityChanged().
    if (steps == m_options.steps && streaming == m_options.streaming && activity == m_options.activity)
        return;
    m_options.steps = steps;
    m_options.streaming = streaming;
    m_options.activity = activity;
    refresh();
}

void WorkflowTracePanel::retryAvailabilityChanged()
{
    // A folded panel has no rows; unfolding builds them and asks canRetry at that time.
    if (m_expanded)
        rebuildExpanded();
}

void WorkflowTracePanel::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refresh();
}

QString WorkflowTracePanel::currentAction() const
{
    return WorkflowTrace::currentAction(m_observed, m_options.streaming);
}

QString WorkflowTracePanel::summary() const
{
    return WorkflowTrace::outcomeSummary(m_observed, m_options.activity);
}

void WorkflowTracePanel::refresh()
{
    const std::optional<PromptActivitySnapshot> &activity = m_options.activity;
    // Has to come first: the visibility rules, currentAction() and summary() below all read
    // m_observed.
    m_observed = WorkflowTrace::observedSteps(m_options.steps);

    // The origin view keeps its own fold while the origin stays the same.
    const std::optional<PromptActivitySnapshot::Origin> origin
        = activity ? activity->origin() : std::optional<PromptActivitySnapshot::Origin>();
    // The view is replaced when the origin has gone, when none was shown before, or when it
    // differs from the one shown. The pointer is cleared right after the delete because the slot's
    // visibility is decided from it below.
    if (!origin || !m_origin || !(m_origin->origin() == *origin)) {
        delete m_origin;
        m_origin = nullptr;
        if (origin) {
            m_origin = new PromptActivityOriginView(*origin, m_originSlot);
            m_originSlot->layout()->addWidget(m_origin);
            // A child added to a parent already on screen starts hidden; this shows it at once, as
            // for the rows in rebuildExpanded().
            m_origin->show();
        }
    }
    m_originSlot->setVisible(m_origin != nullptr);

    const bool empty = WorkflowTrace::isEmpty(m_options.streaming, m_observed, activity);
    // The panel brings the distance to what follows as its own bottom margin, and drops it when
    // there is nothing to show.
    m_column->setContentsMargins(0, 0, 0, empty ? 0 : Space::m);
    setVisible(!empty);
    m_card->setVisible(WorkflowTrace::showsCard(m_options.streaming, m_observed, activity));

    const QString action = currentAction();
    const QString outcome = summary();
    m_chevron->setSymbol(m_expanded ? u"chevron.down"_s : u"chevron.right"_s);
    m_action->setText(action);
    // A blank summary keeps its line.
    m_summary->setText(outcome.isEmpty() ? u" "_s : outcome);
    m_summary->setColor(WorkflowTrace::summaryShowsFailure(m_observed) ? Theme::danger : Theme::inkTertiary);
    m_toggle->setAccessibleName(WorkflowTrace::toggleAccessibleName(m_expanded, action));
    m_stop->setVisible(m_options.streaming && bool(m_options.onStop));
    rebuildExpanded();
}

void WorkflowTracePanel::rebuildExpanded()
{
    // Clearing comes before the fold test, so folding also frees the row widgets.
    clearPanelRows(m_rows);
    clearPanelRows(m_sourceRows);
    m_expandedArea->setVisible(m_expanded);
    if (!m_expanded) {
        // Folding changes the height too, so this early way out has to measure as well.
        remeasure();
        return;
    }
    const std::optional<PromptActivitySnapshot> &activity = m_options.activity;
    const QList<WorkflowStep> visible = WorkflowTrace::visibleSteps(m_observed, m_showAllSteps);
    // Depends on the rows actually visible, so it can change with the show-all choice alone.
    m_researcher->setVisible(
        WorkflowTrace::showsResearcherLine(WorkflowTrace::hasResearch(m_observed, activity), visible));
    for (const WorkflowStep &step : visible) {
        // A row asks canRetry once, while it is built, which is why a changed answer means new
        // rows.
        auto *row = new WorkflowTraceRow(step, m_options.canRetry, m_options.onRetry, m_rows);
        m_rows->layout()->addWidget(row);
        row->show();
    }
    m_rows->setVisible(!visible.isEmpty());
    // Gets the count of all observed steps, not of the visible ones. No title means no button.
    const std::optional<QString> stepsTitle = WorkflowTrace::stepsButtonTitle(m_observed.size(), m_showAllSteps);
    m_stepsButton->setText(stepsTitle.value_or(QString()));
    m_stepsButton->setAccessibleName(stepsTitle.value_or(QString()));
    m_stepsButton->setVisible(stepsTitle.has_value());

    // Without an activity the count is 0, which hides the whole section, its heading and button
    // included.
    const qsizetype sourceCount = activity ? activity->sources().size() : 0;
    m_sources->setVisible(sourceCount > 0);
    for (const PromptActivitySnapshot::Source &source : WorkflowTrace::visibleSources(activity, m_showAllSources)) {
        auto *view = new PromptActivitySourceView(source, m_options.openLink, m_sourceRows);
        m_sourceRows->layout()->addWidget(view);
        view->show();
    }
    const std::optional<QString> sourcesTitle = WorkflowTrace::sourcesButtonTitle(sourceCount, m_showAllSources);
    m_sourcesButton->setText(sourcesTitle.value_or(QString()));
    m_sourcesButton->setAccessibleName(sourcesTitle.value_or(QString()));
    m_sourcesButton->setVisible(sourcesTitle.has_value());
    remeasure();
}

void WorkflowTracePanel::remeasure()
{
    // Before the window first shows, rows added or hidden post no layout request: drop the
    // cached sizes from them up to the panel so its first layout measures them.
    for (QWidget *widget : { m_rows, m_sourceRows, m_sources, m_expandedArea, m_originSlot }) {
        // Climbs from each widget up to and including the panel: m_sourceRows, m_sources,
        // m_expandedArea and so on. The null test ends the walk when the panel has no parent.
        for (QWidget *level = widget; level && level != parentWidget(); level = level->parentWidget()) {
            if (level->layout())
                level->layout()->invalidate();
            level->updateGeometry();
        }
    }
}

} // namespace velmora

#include "moc_WorkflowTracePanel.cpp"
