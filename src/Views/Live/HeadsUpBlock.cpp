/*
 * Builds a header row of unread count, watch dot and scan button above the signals list, and keeps
 * the row in step with the signal cards. Changes in the observed card properties all lead to
 * HeadsUpBlock::follow(), which recomputes the whole row from the facade instead of patching
 * single parts. Clicks go straight to the facades, so the row changes only once their properties
 * do. The dot runs its own animation, started and stopped by mode changes and by being shown or
 * hidden.
 */
#include "Views/Live/HeadsUpBlock.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/CopilotPaneRules.h"
#include "Presentation/Presentation.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/Live/SignalsSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int dotSide = 5;
constexpr double dimmedOpacity = 0.35;
constexpr int pulseMs = 1600;
constexpr int settleMs = 200;
constexpr FontToken unreadFont { 9.5, QFont::DemiBold };

} // namespace

WatchingIndicator::WatchingIndicator(HeadsUpWatch::Indicator mode, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_fade(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Each animation step lands in m_opacity, which paintEvent() reads and animate() uses as the
    // starting point when it settles the dot.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    // A pulse runs one way, then back, for as long as the scan does.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // The settling fade ends here too; with m_pulsing false it runs once and stays at full
        // opacity.
        if (!m_pulsing)
            return;
        // A backward run starts from the end value, so the dot goes from 1.0 to 0.35 in 1600 ms
        // and back to 1.0 in the next 1600 ms, without a jump at the turn.
        m_fade->setDirection(m_fade->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        m_fade->start();
    });
    // Set here as well as in setMode(), which returns early when asked for the mode the dot
    // already has.
    const QString help = HeadsUpWatch::indicatorHelp(mode);
    setToolTip(help);
    setAccessibleName(help);
}

WatchingIndicator::~WatchingIndicator() = default;

void WatchingIndicator::setMode(HeadsUpWatch::Indicator mode)
{
    // An unchanged mode must not reach animate(), or every refresh of the block during a scan
    // would restart the pulse from full opacity.
    if (mode == m_mode)
        return;
    m_mode = mode;
    const QString help = HeadsUpWatch::indicatorHelp(mode);
    setToolTip(help);
    setAccessibleName(help);
    // A hidden dot only records the mode; showEvent() starts the matching animation later.
    if (isVisible())
        animate();
}

bool WatchingIndicator::isPulsing() const
{
    return m_pulsing && m_fade->state() == QAbstractAnimation::Running;
}

QSize WatchingIndicator::sizeHint() const
{
    // The leading gap is part of the widget, and paintEvent() offsets the dot by the same
    // Space::xxs. The gap therefore vanishes along with the dot when it is hidden.
    return { Space::xxs + dotSide, dotSide };
}

void WatchingIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    animate();
}

void WatchingIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Off screen (another tab, say) the pulse would only spend timer ticks; showing starts it again.
    m_pulsing = false;
    // m_pulsing is cleared first, so a finished signal could not start another run. m_opacity
    // keeps the value it had reached.
    m_fade->stop();
}

// Restarts the animation for the current mode: an endless pulse while scanning, otherwise one
// short fade back to full opacity. Reduced motion turns off the pulse but not that fade.
void WatchingIndicator::animate()
{
    m_fade->stop();
    // An interrupted pulse may have been on its way back; left backward, the settling fade would
    // run from 1.0 down to the old opacity.
    m_fade->setDirection(QAbstractAnimation::Forward);
    m_pulsing = m_mode == HeadsUpWatch::Indicator::scanning && !Motion::reduceMotion();
    if (!m_pulsing) {
        if (m_opacity == 1.0)
            return;
        // Starts from wherever the pulse stopped: a dot caught at 0.5 rises from 0.5 to 1.0 in 200
        // ms instead of jumping.
        m_fade->setStartValue(m_opacity);
        m_fade->setEndValue(1.0);
        m_fade->setDuration(settleMs);
        m_fade->setEasingCurve(QEasingCurve::OutQuad);
        m_fade->start();
        return;
    }
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(dimmedOpacity);
    m_fade->setDuration(pulseMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    m_fade->start();
}

void WatchingIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent.resolve(this));
    const double top = (height() - dotSide) / 2.0;
    painter.drawEllipse(QRectF(Space::xxs, top, dotSide, dotSide));
}

UnreadCountButton::UnreadCountButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFont(Typo::font(unreadFont));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

UnreadCountButton::~UnreadCountButton() = default;

// The same count feeds the title, the tooltip and the accessible name, so the three cannot
// disagree. Zero is accepted; hiding the button is up to the block.
void UnreadCountButton::setCount(int count)
{
    setText(HeadsUpWatch::unreadTitle(count));
    setToolTip(HeadsUpWatch::unreadHelp(count));
    setAccessibleName(HeadsUpWatch::unreadAccessibleName(count));
    updateGeometry();
    update();
}

QSize UnreadCountButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The button has a fixed size policy, so this is the room it gets: text 30 wide and 12 high
    // asks for 32 by 14.
    return { metrics.horizontalAdvance(text()) + 2, metrics.height() + 2 };
}

void UnreadCountButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::accent.resolve(this));
    painter.setFont(font());
    // Drawing is all done here, so the pressed state needs its own feedback: the text fades to 0.6
    // while held down.
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

HeadsUpBlock::HeadsUpBlock(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_unread(new UnreadCountButton)
    , m_indicator(new WatchingIndicator(HeadsUpWatch::Indicator::none))
    , m_find(new StyledButton(QuietButtonStyle { .prominent = true }, u"Find ridav uzivu"_s, {}))
    , m_signals(new SignalsSection(presentation))
{
    setAccessibleName(u"Ridav uzivu from the co-pilot"_s);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(m_unread, 0, Qt::AlignVCenter);
    header->addWidget(m_indicator, 0, Qt::AlignVCenter);
    header->addSpacerItem(new QSpacerItem(Space::s, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_find->setToolTip(u"Scan the transcript for ridav uzivu now, without waiting for the next pass"_s);
    m_find->setAccessibleName(u"Find ridav uzivu now"_s);
    header->addWidget(m_find, 0, Qt::AlignVCenter);
    stack->addLayout(header);
    stack->addWidget(m_signals);

    SignalCardsFacade &cards = presentation.signalCards();
    connect(m_unread, &QAbstractButton::clicked, &presentation.commands(), &CommandsFacade::markSignalsSeen);
    connect(m_find, &QAbstractButton::clicked, &cards, &SignalCardsFacade::requestManualScan);

    const auto followed = [this] { follow(); };
    // Adding a notifier does not call it, hence the direct follow() below. The handles are kept
    // because a destroyed QPropertyNotifier ends its subscription.
    m_notifiers << cards.bindableSuggestions().addNotifier(followed)
                << cards.bindableUnseenSuggestionIDs().addNotifier(followed)
                << cards.bindableSuggestionsSnoozed().addNotifier(followed)
                << cards.bindableBlindSpotsEnabled().addNotifier(followed)
                << cards.bindableBlindSpotScanInFlight().addNotifier(followed)
                << cards.bindableLiveWatch().addNotifier(followed) << cards.bindableFactClaims().addNotifier(followed);
    // Comes after the layout is filled: the children were created without a parent, and showing
    // one before the layout adopts it would open it as a separate window.
    follow();
}

HeadsUpBlock::~HeadsUpBlock() = default;

// Works out the block's state afresh on each change. While the show rule fails, the children keep
// their old state; the call that shows the block again refreshes them all.
void HeadsUpBlock::follow()
{
    const SignalCardsFacade &cards = m_presentation.signalCards();
    const HeadsUpWatch::Inputs inputs = cards.headsUpInputs();
    m_shown = HeadsUpWatch::showsBlock(inputs);
    setVisible(m_shown);
    if (!m_shown)
        return;

    const int unread = CopilotPane::unseenCount(cards.suggestions(), cards.unseenSuggestionIDs());
    // The unavailable reason is passed as a callable, leaving it to canScan() whether to ask for
    // it.
    const bool canScan = HeadsUpWatch::canScan(inputs, [&cards] { return cards.opportunityUnavailableReason(); });
    // The unread count takes the slot; the indicator shows only with nothing unread.
    const HeadsUpWatch::Indicator indicator
        = unread == 0 && canScan ? HeadsUpWatch::indicator(inputs) : HeadsUpWatch::Indicator::none;
    // With 3 unread the count shows and the dot is hidden. With none unread the count is hidden,
    // and the dot shows only if a scan is possible and the watch reports an indicator.
    m_unread->setCount(unread);
    m_unread->setVisible(unread > 0);
    // The mode is set before the visibility, so a dot that now appears starts its animation with
    // the new mode.
    m_indicator->setMode(indicator);
    m_indicator->setVisible(indicator != HeadsUpWatch::Indicator::none);
    m_find->setEnabled(canScan);
}

} // namespace velmora

#include "moc_HeadsUpBlock.cpp"
