/*
 * Builds a row of pills from a list of tabs and keeps the strip's selection and the pills'
 * selected flags in step. A click, a key or an accessibility action ends in a pill's pressed
 * signal; the strip's handler then updates the selection and reports the tab outward. Selecting a
 * pill changes its caption weight, so its size hint can change and the fixed-size layout resizes
 * the strip. Pills paint themselves over the track that the strip paints.
 */
#include "DesignSystem/PillTabStrip.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

namespace {
// The strip's own measures, not tokens.
constexpr int trackPadding = 3;
constexpr int pillGap = 2;
constexpr int pillVerticalPadding = 5;
constexpr double captionSize = 11.5;

// The strip is one labelled group; each pill a button, selected when it is the selection.
class PillAccessible final : public QAccessibleWidget
{
public:
    explicit PillAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    { }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<PillButton *>(widget())->isSelected();
        return state;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &name) override
    {
        // Emits the pill's signal by name, so assistive tools take the same path as a click.
        if (name == pressAction())
            QMetaObject::invokeMethod(widget(), "pressed");
    }
};

// Qt calls this with class names from an object's meta-object chain, hence the namespace in the
// strings. Null leaves the class to other factories or to Qt's own widgets.
QAccessibleInterface *pillAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("velmora::PillButton"))
        return new PillAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("velmora::PillTabStrip"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

QPainterPath capsule(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    return path;
}
} // namespace

PillTabStrip::PillTabStrip(QList<QVariant> tabs, QVariant selection, Text title, std::optional<Text> symbol,
    Text identifier, const QString &stripLabel, QWidget *parent)
    : QWidget(parent)
    , m_selection(std::move(selection))
{
    // The factory is process-wide, so the first strip installs it for all later ones.
    static const bool installed = [] {
        QAccessible::installFactory(pillAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(stripLabel);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(trackPadding, trackPadding, trackPadding, trackPadding);
    row->setSpacing(pillGap);
    // Holds the strip at the layout's size hint, so it follows a pill that grows or shrinks.
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (const QVariant &tab : std::as_const(tabs)) {
        auto *pill = new PillButton(tab, title(tab), symbol ? (*symbol)(tab) : QString(), identifier(tab), this);
        pill->setSelected(tab == m_selection);
        connect(pill, &PillButton::pressed, this, [this, pill] {
            // The selection moves before the signal, so a listener that reads selection() already
            // sees the new tab.
            setSelection(pill->tab());
            Q_EMIT selectionChanged(pill->tab());
        });
        row->addWidget(pill, 0, Qt::AlignVCenter);
        m_pills << pill;
    }
    // With no pills the strip is fixed at the track's padding alone, 6 by 6.
    if (m_pills.isEmpty())
        setFixedSize(2 * trackPadding, 2 * trackPadding);
}

PillTabStrip::~PillTabStrip() = default;

// Emits nothing, so a caller can mirror an outside change without a loop. A value that equals no
// tab leaves no pill selected.
void PillTabStrip::setSelection(const QVariant &selection)
{
    m_selection = selection;
    for (PillButton *pill : std::as_const(m_pills))
        pill->setSelected(pill->tab() == selection);
}

void PillTabStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(capsule(QRectF(rect())), Theme::panel.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.drawPath(capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

PillButton::PillButton(
    QVariant tab, const QString &title, const QString &symbol, const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_tab(std::move(tab))
    , m_title(title)
    , m_symbol(symbol)
    , m_hover(new HoverFade(this, true))
{
    setObjectName(identifier);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

PillButton::~PillButton() = default;

void PillButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // Set before the event goes out, as PillAccessible::state() reads it; the event's flag tells
    // which state changed, not its new value.
    m_selected = selected;
    QAccessible::State state;
    state.selected = true;
    QAccessibleStateChangeEvent changed(this, state);
    QAccessible::updateAccessibility(&changed);
    updateGeometry();
    update();
}

bool PillButton::isHovering() const
{
    return m_hover->isHovering();
}

QFont PillButton::captionFont() const
{
    // Not a font token: the strip's captions are 11.5 px, semibold when selected.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Pixels to points at 96 per inch: 11.5 * 72 / 96 = 8.625.
    font.setPointSizeF(captionSize * 72.0 / 96.0);
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    return font;
}

// A caption 40 wide and 14 high gives 64 by 24; a symbol adds a 14 px square and a 4 px gap, 82 in
// all. paintEvent() must use the same measures or the caption loses room.
QSize PillButton::sizeHint() const
{
    const QFontMetrics metrics(captionFont());
    int width = metrics.horizontalAdvance(m_title) + 2 * Space::m;
    if (hasSymbol())
        width += metrics.height() + Space::xs;
    return { width, metrics.height() + 2 * pillVerticalPadding };
}

void PillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    if (m_selected)
        painter.fillPath(capsule(frame), Theme::accent.resolve(this));
    else if (m_hover->progress() > 0)
        painter.fillPath(capsule(frame), blend(std::nullopt, Theme::surfaceHover, m_hover->progress(), this));
    if (hasFocus()) {
        // On the accent fill an accent ring would not show, so a selected pill's ring takes the
        // ink colour of its caption.
        painter.setPen(QPen(m_selected ? Theme::onAccent.resolve(this) : Theme::accent.resolve(this), 1.5));
        painter.drawPath(capsule(frame.adjusted(1, 1, -1, -1)));
    }

    const QColor ink = (m_selected ? Theme::onAccent : Theme::inkSecondary).resolve(this);
    const QFont font = captionFont();
    const QFontMetrics metrics(font);
    QRect content = rect().adjusted(Space::m, pillVerticalPadding, -Space::m, -pillVerticalPadding);
    if (hasSymbol()) {
        const int side = metrics.height();
        const QRect iconRect(content.left(), content.center().y() - side / 2, side, side);
        painter.drawPixmap(iconRect.topLeft(), Icons::tinted(m_symbol, side, ink, devicePixelRatioF()));
        // QRect::right() is the last pixel inside, hence the + 1: an icon 14 wide at 12 ends at 25
        // and the caption starts at 30.
        content.setLeft(iconRect.right() + 1 + Space::xs);
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
}

void PillButton::mousePressEvent(QMouseEvent *event)
{
    // Acts on the press, not the release. Other buttons go to QWidget, which ignores them so the
    // parent can have them.
    if (event->button() == Qt::LeftButton) {
        Q_EMIT pressed();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PillButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT pressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PillButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace velmora

#include "moc_PillTabStrip.cpp"
