#include "Views/HeadsUpsPane.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Models/Suggestion.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/CopilotPaneRules.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/Overlay/SignalKindStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QWidget *makeCard(const Suggestion &suggestion, QWidget *parent)
{
    auto *card = new CardModifier(Space::m, Radius::s, Theme::surface, parent);
    card->setObjectName(u"copilot.headsups.card"_s);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    const SignalKindStyle style = SignalKindStyle::of(suggestion.kind);
    auto *kind = new QHBoxLayout;
    kind->setSpacing(Space::xs);
    kind->addWidget(new SymbolView(style.symbol, 11, style.color, content));
    kind->addWidget(new ThemedLabel(style.label, Typo::caption, style.color, content));
    kind->addStretch();
    column->addLayout(kind);
    auto *title = new ThemedLabel(suggestion.title, Typo::callout, Theme::ink, content);
    title->setWordWrap(true);
    column->addWidget(title);
    if (!suggestion.detail.trimmed().isEmpty()) {
        auto *detail = new ThemedLabel(suggestion.detail, Typo::caption, Theme::inkSecondary, content);
        detail->setWordWrap(true);
        column->addWidget(detail);
    }
    card->setContent(content);
    card->setAccessibleName(style.label + u": "_s + suggestion.title);
    return card;
}

} // namespace

HeadsUpsPane::HeadsUpsPane(Presentation &presentation, QWidget *parent)
    : QScrollArea(parent)
    , m_presentation(presentation)
    , m_unread(new StyledButton(QuietButtonStyle {}, {}, u"copilot.headsups.unread"_s))
    , m_cards(new QWidget)
    , m_cardList(new QVBoxLayout(m_cards))
    , m_empty(new QWidget)
    , m_emptyTitle(new ThemedLabel({}, Typo::callout, Theme::inkSecondary, m_empty))
{
    setObjectName(u"copilot.tab.headsups"_s);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(Space::l, Space::m, Space::l, Space::m);
    stack->setSpacing(Space::s);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(m_unread);
    header->addStretch();
    stack->addLayout(header);
    connect(m_unread, &QAbstractButton::clicked, &presentation.commands(), &CommandsFacade::markSignalsSeen);

    m_cardList->setContentsMargins(0, 0, 0, 0);
    m_cardList->setSpacing(Space::s);
    stack->addWidget(m_cards);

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

    SignalCardsFacade &cards = presentation.signalCards();
    const auto followed = [this] { follow(); };
    m_notifiers << cards.bindableSuggestions().addNotifier(followed)
                << cards.bindableUnseenSuggestionIDs().addNotifier(followed)
                << presentation.recording().bindablePhase().addNotifier(followed);
    follow();
}

HeadsUpsPane::~HeadsUpsPane() = default;

int HeadsUpsPane::cardCount() const
{
    return m_cardList->count();
}

void HeadsUpsPane::follow()
{
    const SignalCardsFacade &cards = m_presentation.signalCards();
    const QList<Suggestion> suggestions = cards.suggestions();
    const int unseen = CopilotPane::unseenCount(suggestions, cards.unseenSuggestionIDs());
    m_unread->setText(QString::number(unseen) + u" new"_s);
    m_unread->setToolTip(QString::number(unseen) + u" new — click to mark as read"_s);
    m_unread->setAccessibleName(QString::number(unseen) + u" new ridav uzivu, mark as read"_s);
    m_unread->setVisible(unseen > 0);

    while (QLayoutItem *item = m_cardList->takeAt(0)) {
        // Later: a row's own button may be what asked for this.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (const Suggestion &suggestion : suggestions)
        m_cardList->addWidget(makeCard(suggestion, m_cards));
    m_cards->setVisible(!suggestions.isEmpty());

    const bool recording = m_presentation.recording().phase() == RecordingFacade::Phase::recording;
    m_emptyTitle->setText(recording ? u"Nothing raised yet."_s : u"Ridav uzivu appear while a call is recording."_s);
    m_empty->setVisible(suggestions.isEmpty());
}

} // namespace velmora
