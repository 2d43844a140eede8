/*
 * Hosts the heads-up block in a scrolling column and swaps in an empty state when the block has
 * nothing to show. The block and this pane watch the same facade properties separately; here each
 * change runs follow(), which asks HeadsUpWatch whether the block shows and gives the empty state
 * the opposite visibility. The accessors for the unread button and the card count read through to
 * the block, so the pane keeps no copy of either.
 */
#include "Views/HeadsUpsPane.h"

#include "DesignSystem/Metrics.h"
#include "Presentation/HeadsUpWatch.h"
#include "Presentation/Presentation.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/Live/HeadsUpBlock.h"
#include "Views/Live/SignalsSection.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

HeadsUpsPane::HeadsUpsPane(Presentation &presentation, QWidget *parent)
    : QScrollArea(parent)
    , m_presentation(presentation)
    , m_block(new HeadsUpBlock(presentation))
    , m_empty(new QWidget)
    , m_emptyTitle(new ThemedLabel({}, Typo::callout, Theme::inkSecondary, m_empty))
{
    setObjectName(u"copilot.tab.headsups"_s);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the body leave their background unfilled, so what lies
    // behind the pane shows through.
    viewport()->setAutoFillBackground(false);

    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(Space::l, Space::m, Space::l, Space::m);
    stack->setSpacing(Space::s);
    stack->addWidget(m_block);

    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, Space::m, 0, 0);
    empty->setSpacing(Space::xs);
    empty->addWidget(m_emptyTitle);
    auto *explainer = new ThemedLabel(u"Risks, missing information and unanswered questions land here, each quoting "
                                      "the words that triggered it."_s,
        Typo::caption, Theme::inkTertiary, m_empty);
    explainer->setWordWrap(true);
    empty->addWidget(explainer);
    stack->addWidget(m_empty);
    stack->addStretch();
    setWidget(body);

    // The same changes the block follows, so exactly one of it and the empty state shows.
    SignalCardsFacade &cards = presentation.signalCards();
    const auto followed = [this] { follow(); };
    // A QPropertyNotifier stops notifying when it is destroyed, so the returned objects are kept
    // in m_notifiers for the life of the pane. A property that HeadsUpWatch::showsBlock() comes to
    // depend on needs a notifier here too.
    m_notifiers << cards.bindableSuggestions().addNotifier(followed)
                << cards.bindableSuggestionsSnoozed().addNotifier(followed)
                << cards.bindableBlindSpotsEnabled().addNotifier(followed)
                << cards.bindableLiveWatch().addNotifier(followed) << cards.bindableFactClaims().addNotifier(followed);
    // addNotifier() does not call its handler on registration, so the first state is set by hand.
    follow();
}

HeadsUpsPane::~HeadsUpsPane() = default;

QAbstractButton *HeadsUpsPane::unreadButton() const
{
    return m_block->unreadButton();
}

int HeadsUpsPane::cardCount() const
{
    return int(m_block->signalsSection()->cards().size());
}

// The title is set even while the empty state is hidden, so its wording already fits the recording
// state when it appears.
void HeadsUpsPane::follow()
{
    const SignalCardsFacade &cards = m_presentation.signalCards();
    const HeadsUpWatch::Inputs inputs = cards.headsUpInputs();
    m_emptyTitle->setText(HeadsUpWatch::emptyStateTitle(inputs.recording));
    m_empty->setVisible(!HeadsUpWatch::showsBlock(inputs));
}

} // namespace velmora

#include "moc_HeadsUpsPane.cpp"
