/*
 * Draws the recording buttons and swaps them as a call goes live: a wide pill while there is none,
 * a pause and a stop button side by side while there is one. The pill and the pause button keep no
 * recording state of their own; they read the phase from the recording facade, call it on a press,
 * and update when its notifiers report the change. The stop button knows only the action it was
 * given, and the container decides when it shows. The pill and the stop button share Ctrl+R, so
 * they must not be visible together.
 */
#include "SessionControls.h"

#include "DesignSystem/FormatElapsed.h"
#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Views/Live/RecordingControlGeometry.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Phase = RecordingFacade::Phase;
namespace Geometry = RecordingControlGeometry;

// Used by both the pill's painting and its size hint, which have to agree.
constexpr double glyphSide = 13;

// Scales the alpha the colour already has instead of replacing it: an opaque colour at 0.5 gets
// 0.5, one already at 0.6 gets 0.3.
QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The system font at a size no type token has, for the compact recording buttons.
QFont controlFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Leaves its pen, brush and opacity set on the painter, so callers draw the ring last.
void drawFocusRing(QPainter &painter, const QWidget *widget, const QPainterPath &shape)
{
    painter.setOpacity(1.0);
    painter.setPen(QPen(Theme::accent.resolve(widget), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// An icon and a text side by side, 6 apart, centred in `frame`.
void drawIconAndText(QPainter &painter, const QWidget *widget, const QRectF &frame, const QString &symbol, int iconSide,
    const QFont &font, const QString &text, const QColor &colour)
{
    constexpr int spacing = 6;
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text);
    const double total = iconSide + spacing + textWidth;
    // The pair is centred as one block. In a frame 84 wide with an icon of 11 and a text of 25,
    // the total is 42, so the icon starts at 21 and the text at 21 + 11 + 6 = 38.
    const double left = frame.center().x() - total / 2;
    const QPixmap icon = Icons::tinted(symbol, iconSide, colour, widget->devicePixelRatioF());
    painter.drawPixmap(QPointF(left, frame.center().y() - iconSide / 2.0), icon);
    painter.setFont(font);
    painter.setPen(colour);
    // One pixel more than measured, as slack for fractional text widths.
    painter.drawText(QRectF(left + iconSide + spacing, frame.top(), textWidth + 1, frame.height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}

} // namespace

// The record pill

RecordPill::RecordPill(RecordingFacade &recording, QWidget *parent)
    : QAbstractButton(parent)
    , m_recording(recording)
    , m_hover(new HoverFade(this, false))
    , m_shadow(new QGraphicsDropShadowEffect(this))
    , m_spin(new QVariantAnimation(this))
{
    setObjectName(u"recording.record"_s);
    setFocusPolicy(Qt::StrongFocus);
    // Set once is enough here: the pill never calls setText(), which would replace the shortcut.
    // Its title is drawn by paintEvent().
    setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setGraphicsEffect(m_shadow);
    // One turn takes 900 ms and repeats until stopped; each new value repaints the pill, which
    // turns it into the spinner's angle.
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Asks for the phase at the moment of the click, in addition to the disabled state that
        // follow() sets.
        if (isPressable())
            m_recording.toggleRecording();
    });
    m_phaseNotifier = recording.bindablePhase().addNotifier([this] { follow(); });
    // The time is drawn only while live, so other changes of the elapsed seconds need no repaint.
    m_elapsedNotifier = recording.bindableElapsedSeconds().addNotifier([this] {
        if (m_recording.isLive())
            update();
    });
    follow();
}

RecordPill::~RecordPill() = default;

// Serves as both the painted text and the accessible name. Recording and paused share a title
// because a press ends the call in either.
QString RecordPill::title() const
{
    switch (m_recording.phase()) {
    case Phase::idle:
        return u"Start recording"_s;
    case Phase::starting:
        return u"Starting…"_s;
    case Phase::recording:
    case Phase::paused:
        return u"Stop"_s;
    case Phase::stopping:
        return u"Stopping…"_s;
    case Phase::failed:
        return u"Try again"_s;
    }
    return {};
}

// False in the two passing phases, when a start or a stop is already under way. The click handler,
// the enabled state and the hover growth all depend on it.
bool RecordPill::isPressable() const
{
    const Phase phase = m_recording.phase();
    return phase != Phase::starting && phase != Phase::stopping;
}

bool RecordPill::isHovering() const
{
    return m_hover->isHovering();
}

// Grows with the hover fade, up to 1.015 at a progress of 1; a pill that cannot be pressed keeps
// its size.
double RecordPill::hoverScale() const
{
    return isPressable() ? 1.0 + 0.015 * m_hover->progress() : 1.0;
}

// Measured with the longest of the titles, whatever the phase, so the pill asks for the same width
// throughout. The sum mirrors paintEvent(): margin, glyph, gap, text, margin.
QSize RecordPill::sizeHint() const
{
    const QFontMetrics metrics(Typo::font(Typo::headline));
    return { int(2 * Space::l + glyphSide + Space::s + metrics.horizontalAdvance(u"Start recording"_s)), pillHeight };
}

QSize RecordPill::minimumSizeHint() const
{
    return sizeHint();
}

// Brings everything that depends on the phase up to date. The constructor calls it too, since the
// notifier does not fire for the phase found at the start.
void RecordPill::follow()
{
    const Phase phase = m_recording.phase();
    setEnabled(isPressable());
    setAccessibleName(title());
    const bool live = m_recording.isLive();
    setToolTip(live ? u"Stop and write up (Ctrl+R)"_s : u"Start recording (Ctrl+R)"_s);
    // The animation runs only while the spinner is drawn; left running, it would repaint the pill
    // without end.
    if (phase == Phase::starting || phase == Phase::stopping)
        m_spin->start();
    else
        m_spin->stop();
    updateShadow();
    update();
}

void RecordPill::updateShadow()
{
    // Recording: the red glow. Otherwise the warm drop shadow, stronger at rest.
    if (m_recording.phase() == Phase::recording) {
        m_shadow->setColor(withAlpha(Theme::recordRed.resolve(this), 0.18));
        m_shadow->setBlurRadius(14);
        m_shadow->setOffset(0, 3);
        return;
    }
    constexpr double strength = 0.9;
    // With a strength of 0.9 the alpha is 0.09, the blur radius 12.6 and the offset 4.5.
    m_shadow->setColor(QColor::fromRgbF(42 / 255.0f, 36 / 255.0f, 25 / 255.0f, float(strength * 0.1)));
    m_shadow->setBlurRadius(strength * 14);
    m_shadow->setOffset(0, strength * 5);
}

void RecordPill::changeEvent(QEvent *event)
{
    // The effect stores a resolved colour, so a new palette reaches it only by setting it again.
    // The colours in paintEvent() are resolved at each paint and need no such step.
    if (event->type() == QEvent::PaletteChange)
        updateShadow();
    QAbstractButton::changeEvent(event);
}

void RecordPill::paintEvent(QPaintEvent *)
{
    const Phase phase = m_recording.phase();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double scale = hoverScale();
    // Moving the centre to the origin, scaling and moving back makes the pill grow evenly around
    // its middle.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const QRectF frame(rect());
    const double radius = frame.height() / 2;
    const QPainterPath capsule = roundedRect(frame, radius);
    if (phase == Phase::starting || phase == Phase::stopping) {
        painter.fillPath(capsule, withAlpha(Theme::accent.resolve(this), 0.7));
    } else if (phase == Phase::recording) {
        painter.fillPath(capsule, Theme::surface.resolve(this));
        constexpr double border = 1.5;
        painter.setPen(QPen(withAlpha(Theme::recordRed.resolve(this), 0.55), border));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so half its width, 0.75, is taken off each side to keep
        // the border inside the capsule. The radius shrinks by the same amount, so both curves run
        // parallel.
        const double inset = border / 2;
        painter.drawPath(roundedRect(frame.adjusted(inset, inset, -inset, -inset), radius - inset));
    } else {
        QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
        gradient.setColorAt(0, Theme::accent.resolve(this));
        gradient.setColorAt(1, Theme::accentHover.resolve(this));
        painter.fillPath(capsule, gradient);
    }

    const QColor onAccent = Theme::onAccent.resolve(this);
    // The recording form alone has a light surface under its title, so it takes the ink colour;
    // the others sit on the accent.
    const QColor titleColour = phase == Phase::recording ? Theme::ink.resolve(this) : onAccent;
    const QRectF glyph(Space::l, centre.y() - glyphSide / 2, glyphSide, glyphSide);
    painter.setPen(Qt::NoPen);
    switch (phase) {
    case Phase::idle:
    case Phase::failed:
        painter.setBrush(onAccent);
        painter.drawEllipse(glyph);
        break;
    case Phase::recording:
    case Phase::paused:
        painter.setBrush(phase == Phase::recording ? Theme::recordRed.resolve(this) : Theme::amber.resolve(this));
        painter.drawRoundedRect(glyph, 3, 3);
        break;
    case Phase::starting:
    case Phase::stopping: {
        // A small spinner at 80 % of the glyph's box.
        const QRectF spinner = glyph.adjusted(glyphSide * 0.1, glyphSide * 0.1, -glyphSide * 0.1, -glyphSide * 0.1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(onAccent, 0.3), 1.8));
        painter.drawEllipse(spinner);
        painter.setPen(QPen(onAccent, 1.8, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The minus sign makes the spinner turn clockwise: at 90 the start is -1440, six o'clock.
        // The arc spans 100 degrees.
        const int start = int(-m_spin->currentValue().toDouble() * 16);
        painter.drawArc(spinner, start, 100 * 16);
        break;
    }
    }

    painter.setPen(titleColour);
    painter.setFont(Typo::font(Typo::headline));
    const double textLeft = glyph.right() + Space::s;
    // Starts a gap after the glyph and stops short of the right margin.
    painter.drawText(QRectF(textLeft, 0, frame.width() - textLeft - Space::l, frame.height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title());

    if (m_recording.isLive()) {
        // The running time at the trailing edge, digits of one width, in the title's colour so it
        // reads on the paused form's gradient too.
        painter.setFont(Typo::font(Typo::monoL));
        painter.setPen(titleColour);
        painter.drawText(frame.adjusted(0, 0, -Space::l, 0), Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
            formatElapsed(m_recording.elapsedSeconds()));
    }
    if (hasFocus())
        drawFocusRing(painter, this, roundedRect(frame.adjusted(1, 1, -1, -1), radius - 1));
}

// The pause button

PauseButton::PauseButton(RecordingFacade &recording, QWidget *parent)
    : QAbstractButton(parent)
    , m_recording(recording)
    , m_hover(new HoverFade(this, false))
{
    setObjectName(u"recording.pauseResume"_s);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The choice is made from the current phase, not from the text on the button.
        if (isPaused())
            m_recording.resumeRecording();
        else
            m_recording.pauseRecording();
    });
    m_phaseNotifier = recording.bindablePhase().addNotifier([this] { follow(); });
    follow();
}

PauseButton::~PauseButton() = default;

bool PauseButton::isPaused() const
{
    return m_recording.phase() == Phase::paused;
}

bool PauseButton::isHovering() const
{
    return m_hover->isHovering();
}

QSize PauseButton::sizeHint() const
{
    return { int(Geometry::pauseMinWidth), int(Geometry::controlHeight) };
}

QSize PauseButton::minimumSizeHint() const
{
    return sizeHint();
}

// Any phase other than paused gives the pause wording, so the button has a valid label even before
// a call is live.
void PauseButton::follow()
{
    const bool paused = isPaused();
    setText(paused ? u"Resume"_s : u"Pause"_s);
    // Again after each text, which replaces a button's shortcut with its mnemonic.
    setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    setAccessibleName(paused ? u"Resume recording"_s : u"Pause recording"_s);
    setToolTip(paused ? u"Resume recording (Ctrl+Shift+P) — the call and its transcript are kept"_s
                      : u"Pause recording (Ctrl+Shift+P) — stops capturing without ending the call"_s);
    update();
}

void PauseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    const QPainterPath shape = roundedRect(frame, Radius::s);
    painter.fillPath(shape, blend(Theme::surface, Theme::surfaceHover, m_hover->progress(), this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), Radius::s - 0.5));
    const bool paused = isPaused();
    const QColor colour = paused ? Theme::amber.resolve(this) : Theme::ink.resolve(this);
    // At the minimum width of 104, the padding of 20 on each side leaves 64 for the icon and the
    // label.
    drawIconAndText(painter, this, frame.adjusted(Geometry::pauseLabelPadding, 0, -Geometry::pauseLabelPadding, 0),
        paused ? u"play.fill"_s : u"pause.fill"_s, 10, controlFont(12, QFont::Medium), text(), colour);
    if (hasFocus())
        drawFocusRing(painter, this, roundedRect(frame.adjusted(1, 1, -1, -1), Radius::s - 1));
}

// The stop button

StopButton::StopButton(std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_hover(new HoverFade(this, false))
{
    setObjectName(u"recording.stop"_s);
    setFocusPolicy(Qt::StrongFocus);
    // After the text: a button's text replaces its shortcut with the text's mnemonic.
    setText(u"Stop"_s);
    setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    setAccessibleName(u"Stop recording"_s);
    setToolTip(u"Stop recording (Ctrl+R) — Recap stays available under Ctrl+Shift+R"_s);
    // The action is moved into the connection and lives as long as the button. An empty one is
    // skipped, as calling an empty std::function throws.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

StopButton::~StopButton() = default;

bool StopButton::isHovering() const
{
    return m_hover->isHovering();
}

QSize StopButton::sizeHint() const
{
    return { int(Geometry::stopWidth), int(Geometry::controlHeight) };
}

QSize StopButton::minimumSizeHint() const
{
    // Narrower than the preferred 84, so a layout short of room may shrink the button to 72 but no
    // further.
    return { int(Geometry::stopMinHitWidth), int(Geometry::controlHeight) };
}

void StopButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    painter.fillPath(
        roundedRect(frame, Radius::s), blend(Theme::accent, Theme::accentHover, m_hover->progress(), this));
    drawIconAndText(painter, this, frame, u"stop.circle"_s, 11, controlFont(12, QFont::DemiBold), text(),
        Theme::onAccent.resolve(this));
    if (hasFocus()) {
        // On the accent fill the ring takes the fill's own ink.
        painter.setPen(QPen(Theme::onAccent.resolve(this), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 2, so the 2 pixel ring lies wholly on the fill, with a thin band of accent
        // around it.
        painter.drawPath(roundedRect(frame.adjusted(2, 2, -2, -2), Radius::s - 2));
    }
}

// The container

SessionControls::SessionControls(RecordingFacade &recording, QWidget *parent)
    : QWidget(parent)
    , m_recording(recording)
    , m_pill(new RecordPill(recording, this))
    , m_liveRow(new QWidget(this))
    , m_pause(new PauseButton(recording, m_liveRow))
    , m_stop(new StopButton([&recording] { recording.toggleRecording(); }, m_liveRow))
{
    setObjectName(u"recording.controls"_s);
    setProperty("tourAnchor", u"start"_s);
    auto *row = new QHBoxLayout(m_liveRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    row->addWidget(m_pause, 1, Qt::AlignVCenter);
    // The stop button keeps its 84 while the pause button, with the stretch, takes the rest of the
    // row and never falls below 104.
    m_stop->setFixedWidth(int(Geometry::stopWidth));
    m_stop->setFixedHeight(int(Geometry::controlHeight));
    m_pause->setMinimumWidth(int(Geometry::pauseMinWidth));
    m_pause->setFixedHeight(int(Geometry::controlHeight));
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_pill);
    column->addWidget(m_liveRow);
    // Follows the live state and not the phase, so pausing and resuming do not swap the controls;
    // the buttons follow the phase themselves.
    m_liveNotifier = recording.bindableIsLive().addNotifier([this] { follow(); });
    follow();
}

SessionControls::~SessionControls() = default;

// Shows the pill or the live row, never both, which also leaves Ctrl+R with a single visible
// owner. Focus is read before the swap, because hiding a focused widget takes its focus away.
void SessionControls::follow()
{
    const bool live = m_recording.isLive();
    // Focus moves with the swap, so the keyboard keeps a control to act on.
    const bool hadFocus = m_pill->hasFocus() || m_pause->hasFocus() || m_stop->hasFocus();
    m_pill->setVisible(!live);
    m_liveRow->setVisible(live);
    // Moves focus only if one of these controls had it, so a call going live does not take the
    // keyboard from another field. On going live it lands on pause, not on stop.
    if (hadFocus)
        (live ? static_cast<QWidget *>(m_pause) : m_pill)->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora

#include "moc_SessionControls.cpp"
