/*
 * Shows a call's suggestions as a panel of cards, with a goal hint, two note cards and a
 * fact-check flag beside it. Store changes drive the view: notifiers set up in the constructor
 * call follow, which reads the facade afresh, settles what is visible and then passes on to the
 * card and note steps. Presses go the other way, mostly straight to the facade, and their effect
 * comes back through a notifier. Pointer hover and the unfolding of earlier cards are the only
 * view state kept here, so their handlers redo just the part they affect. A timer also runs
 * follow, because a relative time ages without any store change.
 */
#include "Views/Live/SignalsSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/BlindSpotPanelPresentation.h"
#include "Presentation/HeadsUpWatch.h"
#include "Presentation/Presentation.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/BlindSpotCards.h"
#include "Views/BlindSpotStatusLabel.h"
#include "Views/SignInSheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Both tokens keep the caption size and change only the weight, so the title and the fold label
// stay in step if the caption size changes.
constexpr FontToken captionSemibold { Typo::caption.size, QFont::DemiBold };
constexpr FontToken captionMedium { Typo::caption.size, QFont::Medium };
// The empty-scan line reads "n min ago": it is worded again while the panel shows.
constexpr int clockRefreshMs = 30'000;

// A plain button whose label is a row of child widgets; the row ignores the mouse so the press
// reaches the button.
class RowButton final : public QAbstractButton
{
public:
    // The row is this button's own layout, so the widgets given to add become its children and are
    // deleted with it.
    explicit RowButton(QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_row(new QHBoxLayout(this))
    {
        m_row->setContentsMargins(0, Space::xxs, 0, Space::xxs);
        m_row->setSpacing(Space::xs);
        setCursor(Qt::PointingHandCursor);
        // Maximum keeps the button from growing past its row, so the empty space beside the label
        // does not react to presses.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    // Without the mouse attribute a label or icon would be the widget under the pointer and could
    // take the press itself.
    void add(QWidget *widget)
    {
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_row->addWidget(widget, 0, Qt::AlignVCenter);
    }

    // The size follows the row's contents, so whoever changes a child's text also calls
    // updateGeometry, as followCards does.
    QSize sizeHint() const override { return m_row->sizeHint(); }

protected:
    // The children draw the label themselves; the button adds only a dotted outline while it has
    // keyboard focus.
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setPen(QPen(Theme::inkTertiary.resolve(this), 1, Qt::DotLine));
        // A one-pixel outline covers one pixel more than the rectangle's width and height. For a
        // widget 100 wide, a rectangle of 99 fills columns 0 to 99, while the full 100 would lose
        // its right edge to clipping.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QHBoxLayout *m_row;
};

} // namespace

BlindSpotPanelFrame::BlindSpotPanelFrame(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

BlindSpotPanelFrame::~BlindSpotPanelFrame() = default;

// Qt sends a parent no leave event when the pointer moves onto one of its children, so hovering
// stays true over the pause button and the button does not vanish as it is reached.
void BlindSpotPanelFrame::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void BlindSpotPanelFrame::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

// The widgets are made without a parent here and get one when the layouts below take them in. The
// presentation is held by reference and must outlive the section.
SignalsSection::SignalsSection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_panel(new BlindSpotPanelFrame)
    , m_title(new ThemedLabel({}, captionSemibold, Theme::inkTertiary))
    , m_resume(new StyledButton(QuietButtonStyle { .prominent = true }, u"Resume"_s, {}))
    , m_pause(new StyledButton(IconButtonStyle { .size = 16 }, u"Pause suggestions for this call"_s, {}))
    , m_statusRow(new QWidget)
    , m_statusIcon(new SymbolView(u"pause.circle"_s, 11, Theme::inkTertiary))
    , m_status(new BlindSpotStatusLabel(Typo::caption, Theme::inkTertiary))
    , m_cardsBlock(new QWidget)
    , m_earlier(new RowButton)
    , m_earlierText(new ThemedLabel({}, captionMedium, Theme::inkTertiary))
    , m_cardList(new QVBoxLayout)
    , m_goalHint(new ThemedLabel(u"Set a goal and the co-pilot will surface questions and risks while you record."_s,
          Typo::caption, Theme::inkTertiary))
    , m_notes(new QVBoxLayout)
    , m_factFlag(new StyledButton(QuietButtonStyle { .prominent = true }, {}, {}))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);

    // The blind-spot panel.
    auto *panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(Space::xs);
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch();
    header->addWidget(m_resume, 0, Qt::AlignVCenter);
    m_pause->setSymbol(u"pause.circle"_s);
    m_pause->setToolTip(u"Pause suggestions for this call — they return automatically next call"_s);
    header->addWidget(m_pause, 0, Qt::AlignVCenter);
    panel->addLayout(header);

    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(Space::xs);
    status->addWidget(m_statusIcon, 0, Qt::AlignTop);
    m_status->setObjectName(u"copilot.blind-spot-provider-status"_s);
    status->addWidget(m_status, 1);
    panel->addWidget(m_statusRow);

    auto *cards = new QVBoxLayout(m_cardsBlock);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(Space::xs);
    // RowButton is local to this file, so the header holds it as a QAbstractButton. The cast is
    // sound because the constructor makes no other kind, and qobject_cast would not do, as
    // RowButton has no Q_OBJECT.
    auto *earlier = static_cast<RowButton *>(m_earlier);
    earlier->setObjectName(u"copilot.headsups.earlier"_s);
    earlier->setToolTip(u"Show the earlier ridav uzivu from this call"_s);
    earlier->add(new SymbolView(u"chevron.down"_s, 9, Theme::inkTertiary));
    earlier->add(m_earlierText);
    cards->addWidget(m_earlier, 0, Qt::AlignHCenter);
    m_cardList->setContentsMargins(0, 0, 0, 0);
    m_cardList->setSpacing(Space::xs);
    cards->addLayout(m_cardList);
    panel->addWidget(m_cardsBlock);
    stack->addWidget(m_panel);

    m_goalHint->setWordWrap(true);
    stack->addWidget(m_goalHint);

    m_notes->setContentsMargins(0, 0, 0, 0);
    m_notes->setSpacing(Space::s);
    stack->addLayout(m_notes);

    m_factFlag->setToolTip(u"The background fact-check flagged claims worth a look — open the review"_s);
    stack->addWidget(m_factFlag, 0, Qt::AlignLeft);

    SignalCardsFacade &facade = presentation.signalCards();
    // Hover changes only which header button shows, so the rest of the section is left alone.
    connect(m_panel, &BlindSpotPanelFrame::hoverChanged, this, [this](bool hovering) {
        m_hovering = hovering;
        followHeaderControls();
    });
    connect(m_resume, &QAbstractButton::clicked, &facade, &SignalCardsFacade::resumeSuggestions);
    connect(m_pause, &QAbstractButton::clicked, &facade, &SignalCardsFacade::pauseSuggestions);
    // The flag is no store property and sets off no notifier, so the cards are laid out again
    // here.
    connect(m_earlier, &QAbstractButton::clicked, this, [this] {
        m_expandedOlder = true;
        followCards();
    });
    connect(m_factFlag, &QAbstractButton::clicked, &facade, &SignalCardsFacade::showFactCheckSheet);
    connect(m_status, &BlindSpotStatusLabel::signInRequested, this, &SignalsSection::presentSignIn);

    // With a 30-second interval the wording lags by at most about half a minute. A tick does
    // nothing while the panel is hidden or there is no empty scan to date.
    auto *clock = new QTimer(this);
    clock->setInterval(clockRefreshMs);
    connect(clock, &QTimer::timeout, this, [this] {
        if (m_panel->isVisible() && m_presentation.signalCards().liveWatch().lastEmptyScanAt)
            follow();
    });
    clock->start();

    const auto followed = [this] { follow(); };
    // Each notifier stays registered only as long as its handle lives, so the handles are kept in
    // a member and the callbacks end with the section.
    m_notifiers << facade.bindableSuggestions().addNotifier(followed)
                << facade.bindableUnseenSuggestionIDs().addNotifier(followed)
                << facade.bindableSuggestionsSnoozed().addNotifier(followed)
                << facade.bindableBlindSpotsEnabled().addNotifier(followed)
                << facade.bindableBlindSpotFailureMessage().addNotifier(followed)
                << facade.bindableLiveWatch().addNotifier(followed) << facade.bindableFactClaims().addNotifier(followed)
                << facade.bindableShowFactCheck().addNotifier(followed);
    // addNotifier does not call back for the present value, so the first state is drawn by hand.
    // The section is not on screen yet, which is why the first cards appear without their
    // entrance.
    follow();
}

SignalsSection::~SignalsSection() = default;

// The layout is walked rather than the hash because only the layout knows the order on screen.
QList<SuggestionCard *> SignalsSection::cards() const
{
    QList<SuggestionCard *> shown;
    for (int index = 0; index < m_cardList->count(); ++index) {
        // A card on its way out is no longer one of the section's cards.
        if (auto *card = qobject_cast<SuggestionCard *>(m_cardList->itemAt(index)->widget());
            card && !card->isLeaving())
            shown.append(card);
    }
    return shown;
}

SignInSheet *SignalsSection::signInSheet() const
{
    return qobject_cast<SignInSheet *>(m_signIn.data());
}

// Safe to call at any time and as often as needed, since each part is set from the current store
// state. The panel and the goal hint never show together, and both are hidden when the panel is
// not visible but a goal is set.
void SignalsSection::follow()
{
    const SignalCardsFacade &facade = m_presentation.signalCards();
    const LiveWatchState watch = facade.liveWatch();
    const QString failure = facade.blindSpotFailureMessage();
    // The facade gives an empty string for no failure, while resolve takes an optional, so empty
    // becomes nullopt here.
    const BlindSpotPanelPresentation panel = BlindSpotPanelPresentation::resolve(facade.blindSpotsEnabled(),
        facade.suggestionsSnoozed(), watch.recording, !watch.effectiveCallGoal.isEmpty(),
        !facade.suggestions().isEmpty(), failure.isEmpty() ? std::nullopt : std::optional<QString>(failure),
        watch.lastEmptyScanAt, facade.now(), watch.scanDelay);

    m_panel->setVisible(panel.isVisible);
    m_goalHint->setVisible(!panel.isVisible && watch.effectiveCallGoal.isEmpty());
    if (panel.isVisible) {
        m_title->setText(panel.title.value_or(QString()));
        m_title->setVisible(panel.title.has_value());
        // These are kept in members because a later hover change has to decide the header without
        // resolving the panel again.
        m_canPause = panel.canPause;
        m_canResume = panel.canResume;
        followHeaderControls();

        const bool statusShown = SignalsList::showsStatusLine(panel, watch.opportunityStatusMessage);
        m_statusRow->setVisible(statusShown);
        if (statusShown) {
            const bool failed = panel.tone == BlindSpotStatusTone::warning;
            m_status->showStatus(panel);
            m_statusIcon->setSymbol(failed ? u"arrow.trianglehead.2.clockwise.rotate.90"_s : u"pause.circle"_s,
                failed ? Theme::amber : Theme::inkTertiary);
        }
        m_cardsBlock->setVisible(panel.showsCards);
    }
    followCards();
    followNotes();

    const qsizetype claims = facade.factClaims().size();
    // The flag hides while the review it opens is showing. With three claims and the review closed
    // it shows; opening the review sets showFactCheck and the notifier brings this line round
    // again.
    const bool flagged = facade.factCheckDuringCalls() && claims > 0 && !facade.showFactCheck();
    if (flagged) {
        const QString label = SignalsList::factCheckFlagLabel(claims);
        m_factFlag->setText(label);
        m_factFlag->setAccessibleName(label);
        m_factFlag->setLabelParts({ .leadingSymbol = u"checkmark.seal"_s, .leadingSide = 12 });
    }
    m_factFlag->setVisible(flagged);
}

// Resume wins over pause, so the two never show together, and resume does not wait for the
// pointer. With canPause true, canResume false and no hover, neither shows.
void SignalsSection::followHeaderControls()
{
    m_resume->setVisible(m_canResume);
    m_pause->setVisible(!m_canResume && m_hovering && m_canPause);
}

// Matches the cards to the suggestions by id. Cards still wanted move from m_cardsByID to kept,
// missing ones are made, and whatever remains in m_cardsByID has been removed or folded away and
// leaves.
void SignalsSection::followCards()
{
    SignalCardsFacade &facade = m_presentation.signalCards();
    const QList<Suggestion> suggestions = facade.suggestions();
    const int folded = SignalsList::foldedCount(suggestions, facade.unseenSuggestionIDs(), m_expandedOlder);
    m_earlier->setVisible(folded > 0);
    if (folded > 0) {
        m_earlierText->setText(SignalsList::earlierLabel(folded));
        m_earlier->setAccessibleName(SignalsList::earlierLabel(folded));
        m_earlier->updateGeometry();
    }

    QHash<QUuid, SuggestionCard *> kept;
    // The first folded suggestions get no card. With five suggestions and two folded, indexes 2, 3
    // and 4 land at layout positions 0, 1 and 2.
    for (qsizetype index = folded; index < suggestions.size(); ++index) {
        const Suggestion &suggestion = suggestions.at(index);
        SuggestionCard *card = m_cardsByID.take(suggestion.id);
        if (card) {
            // An unchanged suggestion leaves its card untouched.
            if (!(card->suggestion() == suggestion))
                card->setSuggestion(suggestion);
        } else {
            const QUuid id = suggestion.id;
            // The actions look the card up at the press, so they act on its current record.
            card = new SuggestionCard(
                suggestion,
                [this, id] {
                    for (const Suggestion &current : m_presentation.signalCards().suggestions()) {
                        if (current.id == id) {
                            m_presentation.signalCards().askSuggestion(current);
                            return;
                        }
                    }
                },
                [this, id] { m_presentation.signalCards().dismissSuggestion(id); },
                [this, id] { m_presentation.signalCards().markSuggestionCovered(id); }, false, m_cardsBlock);
            // A card that arrives while the section is on screen comes in; one built with the
            // section is simply there.
            if (isVisible())
                card->enter();
        }
        kept.insert(suggestion.id, card);
        // Taking the card out and putting it back at its own position restores the store's order
        // and pushes cards that are still fading out behind the current ones.
        m_cardList->removeWidget(card);
        m_cardList->insertWidget(int(index - folded), card);
    }
    // A card may be going from inside its own button's press: it fades out in place and deletes
    // itself later.
    for (SuggestionCard *gone : std::as_const(m_cardsByID))
        gone->leave();
    // Leaving cards drop out of the hash here, so a suggestion that returns under the same id gets
    // a new card instead of one about to be deleted.
    m_cardsByID = std::move(kept);
}

// Each note is compared with the text last shown, so the frequent calls from follow rebuild a card
// only when its words change. An empty text means no card.
void SignalsSection::followNotes()
{
    const LiveWatchState watch = m_presentation.signalCards().liveWatch();
    // The change may come from the card's own dismiss button, so the card is hidden at once but
    // deleted only when control is back in the event loop.
    const auto replace = [](QWidget *card) {
        if (card) {
            card->hide();
            card->deleteLater();
        }
    };
    if (watch.rhetoricNote != m_rhetoricText) {
        replace(m_rhetoric);
        m_rhetoric = nullptr;
        m_rhetoricText = watch.rhetoricNote;
        if (!m_rhetoricText.isEmpty()) {
            m_rhetoric = new RhetoricNoteCard(
                m_rhetoricText, [this] { m_presentation.signalCards().dismissRhetoricNote(); }, this);
            // Rhetoric goes in at the front and facilitation at the end, which keeps their order
            // whichever arrives first.
            m_notes->insertWidget(0, m_rhetoric);
        }
    }
    if (watch.facilitationNote != m_facilitationText) {
        replace(m_facilitation);
        m_facilitation = nullptr;
        m_facilitationText = watch.facilitationNote;
        if (!m_facilitationText.isEmpty()) {
            m_facilitation = new FacilitationNoteCard(
                m_facilitationText, [this] { m_presentation.signalCards().dismissFacilitationNote(); }, this);
            m_notes->addWidget(m_facilitation);
        }
    }
}

void SignalsSection::presentSignIn()
{
    // m_signIn is a QPointer and the sheet deletes itself on close, so this becomes null again by
    // itself and a later request can open a new sheet.
    if (m_signIn)
        return;
    // Opened from the status line: no known address, no returning-user hint, no provider error.
    auto *sheet = new SignInSheet(m_presentation, std::nullopt, std::nullopt, std::nullopt, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_signIn = sheet;
    // open returns at once, so the section keeps following the store while the sheet is up.
    sheet->open();
}

} // namespace velmora

#include "moc_SignalsSection.cpp"
