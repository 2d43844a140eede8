/*
 * Shows the prep facade's current offer as a small card and sends the presses on its three buttons
 * back to that facade. A notifier on the offer property runs follow(), which turns the offer into
 * a PrepOfferCard and then either hides the banner or has offerCard() fill the widgets before it
 * is shown. The banner keeps no copy of the offer itself; the accent flag is the one piece of card
 * state it holds, because paintEvent() picks the background from it. Presses change nothing here
 * directly, so the card looks different only once the facade's offer property has changed.
 */
#include "Views/PreparedContextOfferBanner.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/PrepFacade.h"
#include "Presentation/Presentation.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken offerCaptionMedium { Typo::caption.size, QFont::Medium };
constexpr FontToken offerCaptionSemibold { Typo::caption.size, QFont::DemiBold };

// A button drawn as its text alone, in one type and colour token.
class OfferPlainButton final : public QAbstractButton
{
public:
    OfferPlainButton(
        const QString &text, const QString &identifier, FontToken font, DynamicColor color, QWidget *parent)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setObjectName(identifier);
        setText(text);
        setAccessibleName(text);
        setFont(Typo::font(font));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // The size follows the current text and font with 2 px to spare on each axis, so a text 30 px
    // wide and 14 px high asks for 32 by 16. The text is drawn from the left edge, which leaves
    // the spare width on its right.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(text()) + 2, metrics.height() + 2 };
    }

protected:
    // Replaces all of the style's button drawing, so the pressed and focused looks have to be
    // painted here or they would not show.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = m_color.resolve(this);
        if (isDown())
            color = withOpacity(color, 0.6);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus())
            paintFocusRing(this, 2);
    }

private:
    DynamicColor m_color;
};

} // namespace

PreparedContextOfferBanner::PreparedContextOfferBanner(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_prep(presentation.prep())
    , m_icon(new SymbolView(u"tray.and.arrow.down"_s, 10, Theme::accentText, this))
    , m_title(new ThemedLabel(QString(), offerCaptionMedium, Theme::ink, this))
    , m_caption(new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, this))
    , m_apply(
          new OfferPlainButton(u"Apply"_s, u"focus.prepOffer.apply"_s, offerCaptionSemibold, Theme::accentText, this))
    , m_autoApply(new OfferPlainButton(
          u"Auto-apply next time"_s, u"focus.prepOffer.autoApply"_s, Typo::caption, Theme::inkTertiary, this))
    , m_delete(new OfferPlainButton(u"Delete"_s, u"focus.prepOffer.delete"_s, Typo::caption, Theme::inkTertiary, this))
{
    setObjectName(u"focus.prepOffer"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    stack->setSpacing(Space::xs);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::xs);
    titleRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    // Plain text keeps a title that happens to contain tags from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setElidesAtEnd(true);
    titleRow->addWidget(m_title, 1, Qt::AlignVCenter);
    stack->addLayout(titleRow);
    m_caption->setWordWrap(true);
    stack->addWidget(m_caption);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Space::s);
    buttons->addWidget(m_apply, 0, Qt::AlignVCenter);
    buttons->addWidget(m_autoApply, 0, Qt::AlignVCenter);
    buttons->addWidget(m_delete, 0, Qt::AlignVCenter);
    // The trailing stretch takes the leftover width, which keeps the three buttons together at the
    // left.
    buttons->addStretch(1);
    stack->addLayout(buttons);

    connect(m_apply, &QAbstractButton::clicked, &m_prep, &PrepFacade::applyOffer);
    connect(m_autoApply, &QAbstractButton::clicked, &m_prep, &PrepFacade::toggleOfferAutoApply);
    connect(m_delete, &QAbstractButton::clicked, &m_prep, &PrepFacade::deleteOffer);
    // A notifier runs on later changes only, hence the direct follow() call after it for the offer
    // that already exists. The handle is kept in m_notifiers because dropping it would end the
    // subscription, and the callback captures this, so it must not outlive the banner.
    m_notifiers << m_prep.bindableOffer().addNotifier([this] { follow(); });
    follow();
}

PreparedContextOfferBanner::~PreparedContextOfferBanner() = default;

void PreparedContextOfferBanner::follow()
{
    const std::optional<PrepOfferCard> card = PrepOfferCard::of(m_prep.offer());
    if (!card) {
        hide();
        return;
    }
    // Filled before showing, so a banner that was hidden does not reappear with the texts of the
    // previous offer.
    offerCard(*card);
    show();
}

void PreparedContextOfferBanner::offerCard(const PrepOfferCard &card)
{
    m_accent = card.accent;
    m_icon->setSymbol(card.accent ? u"tray.and.arrow.down"_s : u"calendar.badge.exclamationmark"_s,
        card.accent ? Theme::accentText : Theme::inkTertiary);
    m_title->setText(card.title);
    m_caption->setText(card.caption);
    m_autoApply->setText(card.autoApplyLabel);
    // setText() leaves an accessible name that was set explicitly as it is, and the button's
    // constructor set one. Without this line a screen reader would go on announcing the label the
    // button was created with.
    m_autoApply->setAccessibleName(card.autoApplyLabel);
    m_autoApply->updateGeometry();
    // The background and border belong to the banner, not to its children, so a change of m_accent
    // needs a repaint of its own.
    update();
}

void PreparedContextOfferBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the half pixel inset puts the line on whole pixels
    // inside the widget. At a width of 200 the frame runs from 0.5 to 199.5, and the left stroke
    // covers 0 to 1.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, Radius::s, Radius::s);
    painter.fillPath(shape, (m_accent ? Theme::accentTint : Theme::surface).resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.drawPath(shape);
}

} // namespace velmora

#include "moc_PreparedContextOfferBanner.cpp"
