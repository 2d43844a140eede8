/*
 * Paints the dimming, ring, pointer, shadow and card of the tour, and turns the card's buttons and
 * keys into steps of the tour. The four decorations keep no tour state: a setter hands them
 * geometry, and their paint handlers draw from what was last handed over, resolving theme colours
 * at paint time. The card works the other way round: setStop gives it the stop's texts, index and
 * count, and its clicks and key presses meet in takeKey, which calls the shared AppTourState. The
 * card never moves itself to the next stop; it shows the old one until setStop is called again.
 */
#include "Views/Onboarding/TourSpotlight.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AppTourState.h"
#include "Presentation/TourCalloutText.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr double cardRadius = 12;
constexpr double cutoutRadius = 12;
constexpr double scrimOpacity = 0.55;
constexpr double ringRadius = 10;
constexpr double ringOutset = 6;
constexpr QSizeF triangleSize { 16, 9 };
constexpr double triangleLift = 4;
constexpr double shadowRadius = 18;
constexpr double shadowDrop = 8;
constexpr double shadowOpacity = 0.35;
constexpr FontToken titleFont { Typo::onboardingBody.size, QFont::DemiBold, Typo::onboardingBody.design };

// Shared by the four decorations, which lie over live controls. The mouse attribute also covers
// child widgets, and without it the scrim would swallow every click meant for the window below.
void passClicksThrough(QWidget *widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    widget->setFocusPolicy(Qt::NoFocus);
}

// The half-pixel inset centres a 1 px pen on whole pixels: for a card 320 wide the outline runs
// from 0.5 to 319.5 and inks columns 0 and 319 fully, where an outline at 0 and 320 would lose
// half its width to the widget's edge.
QPainterPath cardPath(const QRectF &frame)
{
    QPainterPath path;
    path.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    return path;
}

ThemedLabel *wrapped(const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel({}, font, color, parent);
    label->setWordWrap(true);
    // As plain text, characters such as < or & in a stop's text show as written; the label's
    // default would guess at rich text.
    label->setTextFormat(Qt::PlainText);
    // Full height at the card's width: the policy keeps the height-for-width that wrapping set.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

} // namespace

QPainterPath tourTriangle(const QRectF &rect)
{
    QPainterPath path;
    path.moveTo(rect.center().x(), rect.top());
    path.lineTo(rect.right(), rect.bottom());
    path.lineTo(rect.left(), rect.bottom());
    path.closeSubpath();
    return path;
}

// MARK: Scrim and ring

SpotlightScrim::SpotlightScrim(QWidget *parent)
    : QWidget(parent)
{
    passClicksThrough(this);
}

SpotlightScrim::~SpotlightScrim() = default;

// Callers may hand over the same area repeatedly, as a layout pass or an animation does: an equal
// value returns early and costs no repaint of the whole overlay.
void SpotlightScrim::setCutout(const std::optional<QRectF> &cutout)
{
    if (cutout == m_cutout)
        return;
    m_cutout = cutout;
    update();
}

void SpotlightScrim::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A point in the cutout lies inside both shapes, an even count, and stays unpainted; elsewhere
    // inside the widget the rectangle alone counts and is dimmed. With no cutout the rectangle
    // fills whole.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(rect());
    if (m_cutout)
        path.addRoundedRect(*m_cutout, cutoutRadius, cutoutRadius);
    painter.fillPath(path, withOpacity(Theme::canvas.resolve(this), scrimOpacity));
}

TourRing::TourRing(QWidget *parent)
    : QWidget(parent)
{
    passClicksThrough(this);
}

TourRing::~TourRing() = default;

void TourRing::setAnchor(const std::optional<QRectF> &anchor)
{
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    update();
}

void TourRing::paintEvent(QPaintEvent *)
{
    if (!m_anchor)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its outline, so with an outset of 6 the 2 px ring covers the band from
    // 5 to 7 px outside the anchor and never touches the control itself.
    painter.setPen(QPen(Theme::accent.resolve(this), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(
        m_anchor->adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset), ringRadius, ringRadius);
}

// MARK: Pointer and shadow

TourPointer::TourPointer(QWidget *parent)
    : QWidget(parent)
{
    passClicksThrough(this);
    resize(side, side);
}

TourPointer::~TourPointer() = default;

// A new position just moves the widget; the triangle is redrawn when the rotation changes, since
// the picture inside depends on nothing else that is set here. The exact point is kept for
// point(), while the widget lands on whole pixels: x = 100.4 gives 100.4 - 12 = 88.4, so the left
// edge is at 88.
void TourPointer::setPointer(const QPointF &point, double rotation)
{
    m_point = point;
    if (rotation != m_rotation) {
        m_rotation = rotation;
        update();
    }
    move(QPoint(qRound(point.x() - side / 2.0), qRound(point.y() - side / 2.0)));
}

void TourPointer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin goes to the centre before the rotation, so the triangle turns about the point
    // given to setPointer; in the other order it would swing round the widget's corner.
    painter.translate(side / 2.0, side / 2.0);
    painter.rotate(m_rotation);
    // Lifted so that the apex reaches out of the card while the base overlaps its border by half a pixel.
    const QRectF frame(QPointF(-triangleSize.width() / 2, -triangleSize.height() / 2 - triangleLift), triangleSize);
    // Before rotation the triangle runs from y = -4.5 - 4 = -8.5 at the apex to 0.5 at the base,
    // and from -8 to 8 across. No corner is more than 8.5 from the centre, so the 24 px widget,
    // with 12 to each side, holds it at any angle.
    const QPainterPath triangle = tourTriangle(frame);
    painter.fillPath(triangle, Theme::sheet.resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    painter.drawPath(triangle);
}

TourCardShadow::TourCardShadow(QWidget *parent)
    : QWidget(parent)
{
    passClicksThrough(this);
}

TourCardShadow::~TourCardShadow() = default;

// Leaves 18 px of room at the top and sides and 18 + 8 = 26 below: a card of 320 by 150 gets a
// shadow widget of 356 by 194. paintEvent takes the same margins off again to find the card, so
// the two must change together.
void TourCardShadow::setCard(const QRect &card)
{
    const int margin = int(shadowRadius);
    setGeometry(card.adjusted(-margin, -margin, margin, margin + int(shadowDrop)));
}

void TourCardShadow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double margin = int(shadowRadius);
    const QRectF card = QRectF(rect()).adjusted(margin, margin, -margin, -margin - int(shadowDrop));
    // Each outline adds a little darkness: where all of them overlap the shadow reaches its opacity.
    constexpr int layers = 12;
    // Stacked layers multiply what they let through, so the share of one layer is a root, not a
    // twelfth of the total: 1 - 0.65^(1/12) is about 0.035, an alpha of 9 out of 255. Twelve of
    // those laid over each other come back to about 0.35.
    const double each = 1 - std::pow(1 - shadowOpacity, 1.0 / layers);
    painter.setBrush(QColor(0, 0, 0, qRound(each * 255)));
    for (int layer = layers; layer >= 1; --layer) {
        // The spread falls from 18 - 9 = 9 px outside the card at layer 12 to 1.5 - 9 = -7.5
        // inside it at layer 1, which makes the soft edge 18 px wide in all. The corner radius
        // follows it, from 21 down to 4.5. With the drop of 8 the lowest outline ends 17 px below
        // the card, within the 26 setCard left.
        const double spread = shadowRadius * layer / layers - shadowRadius / 2;
        const QRectF frame = card.adjusted(-spread, -spread, spread, spread).translated(0, shadowDrop);
        const double radius = std::max(cardRadius + spread, 0.0);
        painter.drawRoundedRect(frame, radius, radius);
    }
}

// MARK: Callout

TourCallout::TourCallout(AppTourState &tour, QWidget *parent)
    : QWidget(parent)
    , m_tour(tour)
    , m_counter(new ThemedLabel({}, Typo::onboardingCaption, Theme::inkMeta, this))
    , m_title(wrapped(titleFont, Theme::ink, this))
    , m_body(wrapped(Typo::onboardingCaption, Theme::inkSecondary, this))
    , m_note(wrapped(Typo::onboardingCaption, Theme::inkSecondary, this))
    , m_hint(wrapped(Typo::onboardingCaption, Theme::inkMeta, this))
    , m_skip(new StyledButton(QuietButtonStyle {}, TourCalloutText::skipTitle(), QString(), this))
    , m_back(new StyledButton(QuietButtonStyle {}, TourCalloutText::backTitle(), QString(), this))
    , m_next(new StyledButton(PrimaryButtonStyle {}, TourCalloutText::primaryTitle(0, 2), QString(), this))
{
    setObjectName(u"tour.callout"_s);
    setAttribute(Qt::WA_NoSystemBackground);
    // The width stays at what sizeHint gives, while the height may follow the wrapped text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    stack->setSpacing(Space::s);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(new SectionLabel(TourCalloutText::heading(), this), 0, Qt::AlignVCenter);
    header->addSpacing(Space::s);
    header->addStretch(1);
    header->addWidget(m_counter, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    stack->addWidget(m_title);
    stack->addWidget(m_body);
    stack->addWidget(m_note);
    stack->addWidget(m_hint);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(Space::s);
    m_skip->setAccessibleName(TourCalloutText::skipAccessibilityLabel());
    controls->addWidget(m_skip, 0, Qt::AlignVCenter);
    controls->addSpacing(Space::s);
    controls->addStretch(1);
    controls->addWidget(m_back, 0, Qt::AlignVCenter);
    controls->addWidget(m_next, 0, Qt::AlignVCenter);
    stack->addLayout(controls);

    // The buttons go through takeKey like the keys, so both obey the same test: a click while the
    // card fades out after the tour's end does nothing.
    connect(m_skip, &QAbstractButton::clicked, this, [this] { takeKey(Qt::Key_Escape); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { takeKey(Qt::Key_Left); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { takeKey(Qt::Key_Return); });
    // The keys act wherever the focus is in the window, so the filter sits on the application.
    qApp->installEventFilter(this);
}

TourCallout::~TourCallout()
{
    qApp->removeEventFilter(this);
}

// Index and count are kept because the keys depend on them: wantsKey asks the index whether Back
// is offered, and takeKey passes the count to the tour. Until the first call both are 0.
void TourCallout::setStop(const AppTour::Stop &stop, int index, int count, const std::optional<QString> &note)
{
    m_index = index;
    m_count = count;
    m_counter->setText(TourCalloutText::counter(index, count));
    m_title->setText(stop.title);
    m_body->setText(stop.body);
    m_note->setText(note.value_or(QString()));
    // A hidden label takes no room in the layout, not even its spacing, so the card is shorter on
    // stops without a note or hint.
    m_note->setVisible(note.has_value());
    const std::optional<QString> hint = TourCalloutText::hint(index, count);
    m_hint->setText(hint.value_or(QString()));
    m_hint->setVisible(hint.has_value());
    m_back->setVisible(TourCalloutText::showsBack(index));
    m_next->setText(TourCalloutText::primaryTitle(index, count));
    m_next->setAccessibleName(m_next->text());
    setAccessibleName(TourCalloutText::accessibilityLabel(index, count, stop.title));
    // Texts and visible rows have changed, and with them the height sizeHint reports; this tells
    // the parent's layout to ask again.
    updateGeometry();
}

// Changes nothing, as eventFilter asks it for the shortcut offer and again for the press that
// follows. Left is refused where Back is not shown, so the key then goes on to the window.
bool TourCallout::wantsKey(int key) const
{
    // Fading out after the end, the card has nothing left to do.
    if (!m_tour.isActive())
        return false;
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Right:
        return true;
    case Qt::Key_Left:
        return TourCalloutText::showsBack(m_index);
    default:
        return false;
    }
}

// wantsKey has already refused other keys, so the default branch gets just Return, Enter and
// Right. A key added there without a case here would go on to the next stop.
bool TourCallout::takeKey(int key)
{
    if (!wantsKey(key))
        return false;
    switch (key) {
    case Qt::Key_Escape:
        m_tour.finish();
        break;
    case Qt::Key_Left:
        m_tour.back();
        break;
    default:
        // Return, Enter and Right go on; on the last stop that ends the tour.
        m_tour.next(m_count);
        break;
    }
    return true;
}

bool TourCallout::isEditingText(const QWidget *focus)
{
    if (!focus)
        return false;
    // A read-only line is answered here, before the input-method test at the end gets a say; the
    // same holds for a combo box that cannot be edited.
    if (const auto *line = qobject_cast<const QLineEdit *>(focus))
        return !line->isReadOnly();
    // A read-only text that can be selected by keyboard still moves its cursor with the arrows.
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return !text->isReadOnly() || (text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // QPlainTextEdit does not derive from QTextEdit, so the cast above misses it and it needs its
    // own test.
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(focus))
        return !text->isReadOnly() || (text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    if (qobject_cast<const QAbstractSpinBox *>(focus))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable();
    // Fields of the app's own make take text through the input method.
    return focus->testAttribute(Qt::WA_InputMethodEnabled);
}

bool TourCallout::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Installed on the application, the filter sees the events of every object in the main thread,
    // so the cheap tests come first. A hidden card takes no keys.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !isVisible())
        return QObject::eventFilter(watched, event);
    // Qt hands a key to the native window's object before the focused widget. That object is no
    // QWidget, so the cast lets it pass and the card acts on the widget's event, not on both. Keys
    // of other windows pass too.
    const auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || receiver->window() != window())
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Keys of the number pad carry a modifier of their own; with it masked out, Enter there counts
    // as unmodified. Ctrl+Right or Shift+Left still has a modifier left and goes to the window.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier || !wantsKey(key->key()) || isEditingText(QApplication::focusWidget()))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed here, the key skips the window's shortcuts and comes back as a key press.
        event->accept();
        return true;
    }
    takeKey(key->key());
    return true;
}

// The layout's answer includes the card's margins and wraps the visible labels to the given width.
int TourCallout::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

QSize TourCallout::sizeHint() const
{
    const int width = int(TourLayout::cardWidth);
    return { width, heightForWidth(width) };
}

void TourCallout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = cardPath(rect());
    painter.fillPath(path, Theme::sheet.resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    painter.drawPath(path);
}

} // namespace velmora

#include "moc_TourSpotlight.cpp"
