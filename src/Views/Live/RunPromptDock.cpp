/*
 * Builds the strip where the user runs a prompt: a header with a research button and a context
 * button, then the rows that take prompts. The parts read their state from the prompt dock facade
 * and put notifiers on its bindable properties; a change calls follow() or rebuildPastCalls(),
 * which reads the facade afresh. Clicks that change data go the other way, as calls on a facade,
 * and their effect comes back through the notifiers. The facades are held by reference, so they
 * must outlive the widgets.
 */
#include "Views/Live/RunPromptDock.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptDockFacade.h"
#include "Views/Context/ContextSection.h"
#include "Views/Live/AskComposer.h"
#include "Views/Live/ComposerMeter.h"
#include "Views/Live/QuickPromptsBar.h"
#include "Views/LiveHistorySuggestionRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken chipFont { 11, QFont::Medium };
constexpr int chipSymbolSide = 10;
constexpr int popoverWidth = 340;
constexpr int popoverMaxHeight = 420;

} // namespace

// --- ResearchChip ---

ResearchChip::ResearchChip(PromptDockFacade &dock, QWidget *parent)
    : QWidget(parent)
    , m_dock(dock)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new StyledButton(QuietButtonStyle {}, PromptDock::researchTitle(false), u"composer.research"_s, this);
    m_button->setAccessibleName(u"Research connected apps"_s);
    m_button->setToolTip(u"Read your connected apps for material about this call's goal."_s);
    layout->addWidget(m_button);
    // The click only asks for the run; the label and the enabled state change once the running
    // property notifies.
    connect(m_button, &QAbstractButton::clicked, &m_dock, &PromptDockFacade::runResearch);
    // addNotifier() does not call back for the present value, hence the follow() below. The
    // notifiers are kept in a member because destroying one ends its subscription.
    m_notifiers << dock.bindableResearchAvailable().addNotifier([this] { follow(); })
                << dock.bindableResearchRunning().addNotifier([this] { follow(); });
    follow();
}

ResearchChip::~ResearchChip() = default;

// Applies both properties together, whichever of them changed. The button is disabled while
// research runs, so a second click cannot ask for another run.
void ResearchChip::follow()
{
    const bool running = m_dock.researchRunning();
    m_button->setText(PromptDock::researchTitle(running));
    m_button->setLabelParts({ .leadingSymbol = u"sparkle.magnifyingglass"_s,
        .leadingSide = chipSymbolSide,
        .font = chipFont,
        .spacing = 4 });
    m_button->setEnabled(!running);
    // The title may need another width now, so the layout has to ask for the size hint again.
    m_button->updateGeometry();
    // Hides the chip itself and not only the button, so the header row gives up its space as well.
    setVisible(m_dock.researchAvailable());
}

// --- ContextPopover ---

ContextPopover::ContextPopover(Presentation &presentation, QWidget *parent)
    : QFrame(parent)
    , m_dock(presentation.promptDock())
{
    PromptDockFacade &dock = m_dock;
    setObjectName(u"composer.context.popover"_s);
    setAccessibleName(u"Call context"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content is stretched to the viewport's width, so it lays out for the room there is and
    // only its height scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::m);
    m_section = new ContextSection(presentation, content);
    column->addWidget(m_section);
    m_pastCalls = new QWidget(content);
    m_pastCalls->setObjectName(u"composer.context.pastCalls"_s);
    auto *past = new QVBoxLayout(m_pastCalls);
    past->setContentsMargins(0, 0, 0, 0);
    past->setSpacing(Space::xs);
    past->addWidget(new SectionLabel(u"From past calls"_s, m_pastCalls));
    // The rows have a layout of their own, so a rebuild can empty it without touching the caption
    // above.
    m_pastCallRows = new QVBoxLayout;
    m_pastCallRows->setSpacing(Space::xxs);
    past->addLayout(m_pastCallRows);
    column->addWidget(m_pastCalls);
    column->addStretch();
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);
    // The outer layout keeps 1 pixel on each side for the frame: 340 + 2 leaves the scroll area
    // its full 340.
    setFixedWidth(popoverWidth + 2);
    // A row is told at construction whether its call is attached, so a change in either property
    // rebuilds the rows.
    m_notifiers << dock.bindablePastCallSuggestions().addNotifier([this] { rebuildPastCalls(); })
                << dock.bindableAttachedPastCalls().addNotifier([this] { rebuildPastCalls(); });
    rebuildPastCalls();
}

ContextPopover::~ContextPopover() = default;

// Drops all rows and makes them anew in the facade's order. A click on a row comes back here:
// togglePastCall() changes the attached calls, their notifier fires, and the rows are rebuilt
// while the click is still being handled.
void ContextPopover::rebuildPastCalls()
{
    while (QLayoutItem *item = m_pastCallRows->takeAt(0)) {
        // A row may be the one whose use brought this rebuild about: let its click finish.
        if (QWidget *row = item->widget()) {
            // Deletion waits for the event loop, so the row is hidden now to keep it from showing
            // among the new ones.
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // released separately.
        delete item;
    }
    const QList<PastCallSuggestion> suggestions = m_dock.pastCallSuggestions();
    const QSet<QUuid> attached = m_dock.attachedPastCalls();
    for (const PastCallSuggestion &suggestion : suggestions) {
        // Copied for the lambda, because the suggestion is gone with the list when this method
        // returns.
        const QUuid id = suggestion.sessionID;
        m_pastCallRows->addWidget(new LiveHistorySuggestionRow(
            suggestion, attached.contains(id), [this, id] { m_dock.togglePastCall(id); }, m_pastCalls));
    }
    // With nothing to offer, the caption goes too, as it sits in the same widget.
    m_pastCalls->setVisible(!suggestions.isEmpty());
    fitHeight();
}

// Measures the content and not the scroll area, whose own size hint Qt bounds. Content 300 tall
// gives 300 + 2 = 302; content 600 tall is held to 420 + 2 = 422 and scrolls.
void ContextPopover::fitHeight()
{
    const int wanted = m_scroll->widget()->sizeHint().height();
    setFixedHeight(std::min(wanted, popoverMaxHeight) + 2);
}

void ContextPopover::paintEvent(QPaintEvent *)
{
    paintPopoverFrame(this);
}

// --- ContextButton ---

ContextButton::ContextButton(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_dock(presentation.promptDock())
{
    PromptDockFacade &dock = m_dock;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new StyledButton(QuietButtonStyle {}, PromptDock::contextButtonTitle(0), u"composer.context"_s, this);
    m_button->setToolTip(u"Documents and notes the model may quote for this call"_s);
    layout->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, &ContextButton::openPopover);
    m_notifiers << dock.bindableAttachedContextCount().addNotifier([this] { follow(); });
    follow();
}

ContextButton::~ContextButton() = default;

void ContextButton::follow()
{
    const int count = m_dock.attachedContextCount();
    m_button->setText(PromptDock::contextButtonTitle(count));
    m_button->setLabelParts(
        { .leadingSymbol = u"paperclip"_s, .leadingSide = chipSymbolSide, .font = chipFont, .spacing = 4 });
    m_button->setAccessibleName(PromptDock::contextButtonAccessibleName(count));
    m_button->updateGeometry();
}

// Makes the popover on the first press and reuses it afterwards. The order counts: the data is
// read, then the height is fitted, and only then is the place chosen, because that depends on the
// final height.
void ContextButton::openPopover()
{
    if (!m_popover) {
        m_popover = new ContextPopover(m_presentation, this);
        // Makes the child a popup window of its own. Set once, before the first show(), since
        // changing window flags hides a widget.
        m_popover->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        m_popover->setAttribute(Qt::WA_TranslucentBackground);
    }
    // Connected apps are not published: read them as the popover opens.
    m_dock.reloadConnectors();
    // The call's context may have grown or shrunk since it last opened.
    m_popover->fitHeight();
    m_popover->adjustSize();
    // Under the button, kept on the screen: a dock at the foot of the window opens it upward.
    QPoint at = m_button->mapToGlobal(QPoint(0, m_button->height() + Space::xs));
    if (const QScreen *screen = m_button->screen()) {
        const QRect area = screen->availableGeometry();
        // With the area's bottom at 1039, a popover 422 tall starting at 700 would end at 1122, so
        // it goes above the button.
        if (at.y() + m_popover->height() > area.bottom())
            at.setY(m_button->mapToGlobal(QPoint(0, 0)).y() - Space::xs - m_popover->height());
        // For an area from 0 to 1919 and a popover 342 wide, x is held to 0..1577. std::max covers
        // a screen narrower than the popover, since std::clamp needs a lower bound that does not
        // exceed the upper.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - m_popover->width())));
    }
    m_popover->move(at);
    m_popover->show();
}

// --- RunPromptDock ---

RunPromptDock::RunPromptDock(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"copilot.promptDock"_s);
    setProperty("tourAnchor", u"prompts"_s);
    // Its height follows its width (the prompt chips wrap); a maximum policy would cap it at the
    // unwrapped height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    PromptDockFacade &dock = presentation.promptDock();
    ComposerFacade &composer = presentation.composer();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, Space::s);
    column->setSpacing(Space::m);
    column->addWidget(new Hairline(false, false, this));

    // The side margins belong to the rows and not to the column, so the hairline above can run the
    // full width.
    const auto inset = [](QLayout *layout, int top = 0) { layout->setContentsMargins(Space::l, top, Space::l, 0); };
    auto *header = new QHBoxLayout;
    inset(header);
    header->setSpacing(Space::s);
    auto *caption = new SectionLabel(u"Run a prompt"_s, this);
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(caption, 0, Qt::AlignVCenter);
    // The row's spacing keeps the caption at least Space::s from the buttons.
    header->addStretch(1);
    m_research = new ResearchChip(dock, this);
    header->addWidget(m_research, 0, Qt::AlignVCenter);
    m_context = new ContextButton(presentation, this);
    header->addWidget(m_context, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The lambdas refer to the composer facade without copying it, so it must outlive the bar and
    // the ask composer.
    m_prompts = new QuickPromptsBar(
        presentation, [&composer] { composer.beginNewPrompt(); },
        [&composer](const QuickPrompt &prompt) { composer.editPrompt(prompt); }, 2, this);
    m_blindSpots = new BlindSpotComposerControl(dock, this);
    m_composer = new AskComposer(
        presentation, [&composer](const QString &text) { composer.beginPromptFromText(text); }, this);
    // Top to bottom in this order. Each row gets a layout to carry its margins, and the ask
    // composer alone has one at the top.
    for (QWidget *row : std::initializer_list<QWidget *> { m_prompts, m_blindSpots, m_composer }) {
        auto *holder = new QVBoxLayout;
        inset(holder, row == m_composer ? Space::xs : 0);
        holder->addWidget(row);
        column->addLayout(holder);
    }
}

RunPromptDock::~RunPromptDock() = default;

void RunPromptDock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_RunPromptDock.cpp"
