/*
 * Draws a compact select box and opens a menu of its options on a left press or a key. The
 * selected value and the label shown are separate state: choosing an option changes the value and
 * emits a signal, but the label stays until the owner calls setSelectedLabel(). Options are read
 * only when the menu opens, and hover progress feeds the painting. An accessibility factory,
 * installed with the first instance, presents the control as a combo box.
 */
#include "DesignSystem/ThemedSelect.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

namespace {

constexpr double chevronSize = 9;
constexpr double hoverBorderOpacity = 0.55;

// One element: the title as its name, the shown choice as its value; the chevron is not exposed.
class SelectAccessible final : public QAccessibleWidget
{
public:
    explicit SelectAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ComboBox)
    { }
    QString text(QAccessible::Text kind) const override
    {
        // The cast holds because the factory below creates this interface only for objects it has
        // matched as ThemedSelect.
        auto *select = static_cast<ThemedSelect *>(widget());
        if (kind == QAccessible::Value)
            return select->selectedLabel();
        if (kind == QAccessible::Name)
            return select->title();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 0; }
};

QAccessibleInterface *selectAccessible(const QString &className, QObject *object)
{
    // Has to equal the class's meta-object name, namespace included; after a rename the match
    // would fail silently and the select would lose its value for screen readers. Null leaves
    // other objects to Qt's remaining factories.
    if (className == QLatin1String("velmora::ThemedSelect") && object && object->isWidgetType())
        return new SelectAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

ThemedSelect::ThemedSelect(const QString &title, QVariant selection, const QString &selectedLabel,
    QList<Option> options, const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_selection(std::move(selection))
    , m_selectedLabel(selectedLabel)
    , m_options(std::move(options))
    , m_hover(new HoverFade(this, true))
{
    // A function-local static runs its initialiser once, so the factory is registered with the
    // first select and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(selectAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(identifier);
    setAccessibleName(title);
    // The tooltip carries the full label, which the box may cut with an ellipsis.
    setToolTip(selectedLabel);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

ThemedSelect::~ThemedSelect() = default;

// Changes only which option is checked at the next opening. It emits nothing and leaves the label
// alone, so pair it with setSelectedLabel().
void ThemedSelect::setSelection(const QVariant &selection)
{
    m_selection = selection;
}

// Tooltip, accessible value and painted text change together here. No new layout is needed, since
// sizeHint() does not depend on the label.
void ThemedSelect::setSelectedLabel(const QString &label)
{
    m_selectedLabel = label;
    setToolTip(label);
    QAccessibleValueChangeEvent changed(this, label);
    QAccessible::updateAccessibility(&changed);
    update();
}

// Takes effect at the next opening; a menu already on screen keeps the actions it was built with.
void ThemedSelect::setOptions(QList<Option> options)
{
    m_options = std::move(options);
}

bool ThemedSelect::isHovering() const
{
    return m_hover->isHovering();
}

QSize ThemedSelect::sizeHint() const
{
    const QFontMetrics metrics(Typo::font(Typo::callout));
    // The width is constant, and only the height grows with the font, from a minimum.
    return { boxWidth, std::max(boxMinimumHeight, metrics.height() + 2 * Space::xs) };
}

void ThemedSelect::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A disabled control never takes the hover look.
    const double t = isEnabled() ? m_hover->progress() : 0.0;
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(box, blend(Theme::surface, Theme::surfaceHover, t, this));

    const QColor rest = Theme::hairlineStrong.resolve(this);
    const QColor hovered = withOpacity(Theme::accent.resolve(this), hoverBorderOpacity);
    // Blends each channel, alpha included, because the two border colours differ in opacity: in
    // the light scheme it goes from 0.14 to 0.55, so halfway through the fade it is 0.345.
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    painter.setPen(QPen(QColor::fromRgbF(lerp(rest.redF(), hovered.redF()), lerp(rest.greenF(), hovered.greenF()),
                            lerp(rest.blueF(), hovered.blueF()), lerp(rest.alphaF(), hovered.alphaF())),
        1));
    painter.drawRoundedRect(frame, Radius::s, Radius::s);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 2));
        // An inset of 1 puts the 2 px stroke on the outermost two pixels, covering the border
        // drawn before it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), Radius::s, Radius::s);
    }

    const QRect content = rect().adjusted(Space::m, Space::xs, -Space::m, -Space::xs);
    // The chevron at the right edge, whatever the label's length.
    const int chevron = int(std::ceil(chevronSize));
    // QRect::right() is the last pixel inside, hence the + 1: with content 100 px wide from x =
    // 10, right() is 109 and the 9 px chevron starts at 101, filling 101 to 109.
    painter.drawPixmap(QPoint(content.right() + 1 - chevron, content.center().y() - chevron / 2),
        Icons::tinted(u"chevron.down", chevron, Theme::inkSecondary.resolve(this), devicePixelRatioF()));

    const QFont font = Typo::font(Typo::callout);
    painter.setFont(font);
    painter.setPen(Theme::ink.resolve(this));
    // Reserves the chevron's width and a gap, so a long label is elided before it reaches the
    // chevron.
    const QRect textArea = content.adjusted(0, 0, -int(std::ceil(chevronSize)) - Space::s, 0);
    // Measured with the font set on the painter; another font would cut the label at the wrong
    // width.
    const QString shown = QFontMetrics(font).elidedText(m_selectedLabel, Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void ThemedSelect::mousePressEvent(QMouseEvent *event)
{
    // Opens on press, not on release. Other buttons go to the base class, which leaves the event
    // for the parent.
    if (event->button() == Qt::LeftButton) {
        openMenu();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ThemedSelect::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        openMenu();
        return;
    default:
        // Unhandled keys have to reach the base class so that parents still receive them, such as
        // Escape in a dialog.
        QWidget::keyPressEvent(event);
    }
}

void ThemedSelect::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        updateGeometry();
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

void ThemedSelect::openMenu()
{
    // exec() below runs a nested event loop, so this can be entered again while the menu is open;
    // m_menu stays set for that whole time and stops a second menu.
    if (!isEnabled() || m_menu)
        return;
    QMenu menu(this);
    menu.setObjectName(objectName() + QStringLiteral(".menu"));
    menu.setTitle(m_title);
    menu.setAccessibleName(m_title);
    // Action groups are exclusive by default, which gives the options a single check mark. The
    // group belongs to the menu and goes with it.
    auto *group = new QActionGroup(&menu);
    for (const Option &option : std::as_const(m_options)) {
        if (option.isDivider()) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(option.text);
        action->setCheckable(true);
        // Compared by value: when no option equals the selection, the menu opens with nothing
        // checked.
        action->setChecked(option.value == m_selection);
        action->setData(option.value);
        group->addAction(action);
    }
    m_menu = &menu;
    QAction *chosen = menu.exec(mapToGlobal(QPoint(0, height())));
    m_menu = nullptr;
    // exec() returns null when the menu is dismissed, and then neither the selection changes nor
    // the signal is sent.
    if (!chosen)
        return;
    // Stored before the signal, so slots already see the new value. Picking the option that was
    // already checked emits as well.
    m_selection = chosen->data();
    Q_EMIT selectionChanged(m_selection);
}

} // namespace velmora

#include "moc_ThemedSelect.cpp"
