/*
 * Small widgets that show that something is live or in progress. They share one pattern: a setter,
 * an animation step or a timer tick changes a member and asks for a repaint, and `paintEvent`
 * draws from the members, resolving theme colours at that moment. The caret and the dots get
 * endless animations from `breathing`, created when first shown and paused while hidden, whereas
 * the spinner counts timer ticks. `StatusDot` differs in drawing its halo through a second widget,
 * which it must keep in step with itself.
 */
#include "DesignSystem/LiveIndicators.h"

#include "DesignSystem/FormatElapsed.h"
#include "DesignSystem/Metrics.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double haloOpacity = 0.18;
constexpr double barWidth = 2.5;
constexpr double barGap = 2.5;
constexpr double barHeight = 17;
constexpr double barRestHeight = 3.5;
constexpr double meterHeight = 18;
constexpr double inactiveBarOpacity = 0.5;
constexpr double caretDim = 0.2;
constexpr int caretHalfBlinkMs = 550;
constexpr double dotDiameter = 4;
constexpr double dotGap = 3;
constexpr double dotLow = 0.25;
constexpr int dotHalfBreathMs = 700;
// The three dots start after 0, 180 and 360 ms.
constexpr int dotStaggerMs = 180;

// The halo disc, drawn on the dot's parent beneath the dot.
class Halo final : public QWidget
{
public:
    Halo(const StatusDot *dot, DynamicColor color, QWidget *parent)
        : QWidget(parent)
        , m_dot(dot)
        , m_color(color)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is resolved against the dot, so the halo follows the dot's theme context and
        // not its own.
        painter.setBrush(withOpacity(m_color.resolve(m_dot), haloOpacity));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    const StatusDot *m_dot;
    DynamicColor m_color;
};

// Runs forever between `from` and `to`, reversing each time, after `delayMs`.
QAbstractAnimation *breathing(
    double from, double to, int halfMs, int delayMs, QObject *parent, const std::function<void(double)> &apply)
{
    // The pause sits in the outer group, outside the loop, so it delays the start once and not
    // every breath.
    auto *group = new QSequentialAnimationGroup(parent);
    if (delayMs > 0)
        group->addPause(delayMs);
    auto *loop = new QSequentialAnimationGroup;
    // The second half ends where the first began, so the loop repeats without a jump. The caret
    // goes from 1.0 to 0.2 and back in 2 × 550 = 1100 ms.
    for (const auto &[start, end] : { std::pair(from, to), std::pair(to, from) }) {
        auto *half = new QVariantAnimation;
        half->setStartValue(start);
        half->setEndValue(end);
        half->setDuration(halfMs);
        half->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(
            half, &QVariantAnimation::valueChanged, parent, [apply](const QVariant &v) { apply(v.toDouble()); });
        loop->addAnimation(half);
    }
    loop->setLoopCount(-1);
    group->addAnimation(loop);
    group->start();
    return group;
}

// Hidden indicators wake no timer; they go on where they were when shown again.
void pauseAll(QObject *holder, bool paused)
{
    // Only the outer groups are touched, because a group drives the animations inside it. The
    // state tests keep `pause` and `resume` from being called in states where Qt would warn.
    for (QAbstractAnimation *animation : holder->findChildren<QAbstractAnimation *>(Qt::FindDirectChildrenOnly)) {
        if (paused && animation->state() == QAbstractAnimation::Running)
            animation->pause();
        else if (!paused && animation->state() == QAbstractAnimation::Paused)
            animation->resume();
    }
}

bool anyRunning(const QObject *holder)
{
    const auto animations = holder->findChildren<QAbstractAnimation *>(Qt::FindDirectChildrenOnly);
    return std::any_of(animations.begin(), animations.end(),
        [](const QAbstractAnimation *animation) { return animation->state() == QAbstractAnimation::Running; });
}

} // namespace

StatusDot::StatusDot(DynamicColor color, bool live, double size, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_live(live)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    placeHalo();
}

StatusDot::~StatusDot()
{
    // The halo is a child of the dot's parent, so Qt does not delete it along with the dot.
    delete m_halo.data();
}

QSize StatusDot::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return { side, side };
}

void StatusDot::setLive(bool live)
{
    m_live = live;
    placeHalo();
}

// The halo is a sibling and does not follow the dot by itself, so each change of place, size,
// visibility or parent is passed on here.
bool StatusDot::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        placeHalo();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void StatusDot::placeHalo()
{
    QWidget *parent = parentWidget();
    if (!m_live || !parent) {
        if (m_halo)
            m_halo->hide();
        return;
    }
    // The halo must share the dot's parent for the coordinates and stacking below to hold, so a
    // new parent means a new halo.
    if (!m_halo || m_halo->parentWidget() != parent) {
        delete m_halo.data();
        m_halo = new Halo(this, m_color, parent);
    }
    const double diameter = haloDiameter();
    // `geometry` is in the parent's coordinates, as the halo's is. A dot of 8 by 8 at (10, 10) has
    // its centre at (14, 14), and a halo 16 wide would start at (6, 6).
    const QPointF centre = QRectF(geometry()).center();
    m_halo->setGeometry(QRectF(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter).toRect());
    m_halo->setVisible(isVisible());
    m_halo->stackUnder(this);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.resolve(this));
    painter.drawEllipse(QRectF(0, 0, m_size, m_size));
}

LevelMeter::LevelMeter(double level, bool active, DynamicColor tint, QList<double> weights, QWidget *parent)
    : QWidget(parent)
    , m_level(level)
    , m_active(active)
    , m_tint(tint)
    , m_weights(std::move(weights))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::setLevel(double level)
{
    m_level = level;
    update();
}

void LevelMeter::setActive(bool active)
{
    m_active = active;
    update();
}

// An active bar grows from its rest height by the capped product: weight 1 at level 0.5 gives
// 0.75, so 3.5 + 13.5 × 0.75 = 13.625. From level 2/3 on, that bar stays at 17. Inactive bars all
// rest at 3.5.
QList<double> LevelMeter::barHeights() const
{
    QList<double> heights;
    for (const double weight : m_weights) {
        const double f = std::min(1.0, weight * m_level * 1.5);
        heights << (m_active ? barRestHeight + (barHeight - barRestHeight) * f : barRestHeight);
    }
    return heights;
}

QSizeF LevelMeter::naturalSize() const
{
    const auto n = double(m_weights.size());
    // Five bars take 5 × 2.5 + 4 × 2.5 = 22.5, which `sizeHint` rounds up to 23. The test for 0
    // avoids a negative width from the gap count.
    return { n == 0 ? 0.0 : n * barWidth + (n - 1) * barGap, meterHeight };
}

QSize LevelMeter::sizeHint() const
{
    const QSizeF natural = naturalSize();
    return { int(std::ceil(natural.width())), int(std::ceil(natural.height())) };
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        m_active ? m_tint.resolve(this) : withOpacity(Theme::inkTertiary.resolve(this), inactiveBarOpacity));
    const QList<double> heights = barHeights();
    const double centre = meterHeight / 2;
    for (qsizetype i = 0; i < heights.size(); ++i) {
        const QRectF bar(double(i) * (barWidth + barGap), centre - heights[i] / 2, barWidth, heights[i]);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

TypingCaret::TypingCaret(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

TypingCaret::~TypingCaret() = default;

bool TypingCaret::isBlinking() const
{
    return m_blink && m_blink->state() == QAbstractAnimation::Running;
}

void TypingCaret::showEvent(QShowEvent *event)
{
    // Read once, when the caret comes on screen; it then blinks for as long as it is shown.
    if (!m_blink && !Motion::reduceMotion()) {
        // Created at most once. If reduce motion is on, `m_blink` stays null, and the question is
        // asked again at the next show.
        m_blink = breathing(1.0, caretDim, caretHalfBlinkMs, 0, this, [this](double opacity) {
            m_opacity = opacity;
            update();
        });
    } else if (m_blink && m_blink->state() == QAbstractAnimation::Paused) {
        m_blink->resume();
    }
    QWidget::showEvent(event);
}

void TypingCaret::hideEvent(QHideEvent *event)
{
    if (m_blink && m_blink->state() == QAbstractAnimation::Running)
        m_blink->pause();
    QWidget::hideEvent(event);
}

void TypingCaret::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Theme::accent.resolve(this), m_opacity));
    painter.drawRoundedRect(QRectF(0, 0, 2, 15), 1, 1);
}

BreathingDots::BreathingDots(DynamicColor tint, QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

BreathingDots::~BreathingDots() = default;

void BreathingDots::showEvent(QShowEvent *event)
{
    if (!m_wave && !Motion::reduceMotion()) {
        // A plain holder: each dot runs its own wave (a group parent would adopt and drive them).
        auto *wave = new QObject(this);
        for (int i = 0; i < 3; ++i) {
            // The dots breathe with equal periods of 1400 ms, so their staggered starts keep the
            // wave's offset. Pausing on hide stops them together and preserves it.
            breathing(m_opacities[i], dotLow, dotHalfBreathMs, dotStaggerMs * i, wave, [this, i](double opacity) {
                m_opacities[i] = opacity;
                update();
            });
        }
        m_wave = wave;
    } else if (m_wave) {
        pauseAll(m_wave, false);
    }
    QWidget::showEvent(event);
}

void BreathingDots::hideEvent(QHideEvent *event)
{
    if (m_wave)
        pauseAll(m_wave, true);
    QWidget::hideEvent(event);
}

ActivitySpinner::ActivitySpinner(int side, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_color(color)
{
    setFixedSize(side, side);
    // A tick every 60 ms turns the arc by 30 degrees, so a full turn takes 12 ticks or 720 ms.
    // Ticks while hidden or under reduce motion leave the angle alone.
    startTimer(60);
}

ActivitySpinner::~ActivitySpinner() = default;

void ActivitySpinner::timerEvent(QTimerEvent *)
{
    if (isVisible() && !Motion::reduceMotion()) {
        m_angle = (m_angle + 30) % 360;
        update();
    }
}

void ActivitySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the side but at least 1: a side of 16 gives a stroke and inset of
    // 2 and an arc square of 12, which leaves room for the pen's width.
    const double stroke = std::max(1.0, m_side / 8.0);
    painter.setPen(QPen(m_color.resolve(this), stroke, Qt::SolidLine, Qt::RoundCap));
    const double inset = stroke;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the arc clockwise. The span of 270 leaves a gap of a quarter turn.
    painter.drawArc(QRectF(inset, inset, m_side - 2 * inset, m_side - 2 * inset), -m_angle * 16, 270 * 16);
}

bool BreathingDots::isAnimating() const
{
    return m_wave && anyRunning(m_wave);
}

void BreathingDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor tint = m_tint.resolve(this);
    const double top = (height() - dotDiameter) / 2;
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(withOpacity(tint, m_opacities[i]));
        painter.drawEllipse(QRectF(i * (dotDiameter + dotGap), top, dotDiameter, dotDiameter));
    }
}

RecordingElapsedLabel::RecordingElapsedLabel(QBindable<int> elapsedSeconds, QWidget *parent)
    : QLabel(parent)
    , m_elapsed(elapsedSeconds)
{
    setTextFormat(Qt::PlainText);
    // Digits of one width, so the label does not jitter as they change.
    QFont tabular = font();
    // Only the family changes; size and weight stay those of the label's font.
    tabular.setFamilies({ QFontDatabase::systemFont(QFontDatabase::FixedFont).family() });
    setFont(tabular);
    const auto show = [this] { setText(formatElapsed(m_elapsed.value())); };
    // The notifier is kept in a member because the subscription ends when it is destroyed. It
    // reports later changes only, so `show` is also called once for the first text.
    m_notifier = m_elapsed.addNotifier(show);
    show();
}

RecordingElapsedLabel::~RecordingElapsedLabel() = default;

} // namespace velmora

#include "moc_LiveIndicators.cpp"
