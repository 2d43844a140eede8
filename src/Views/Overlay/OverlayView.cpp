/*
 * Builds the floating panel once and then redraws it from snapshots of the call. Both
 * constructors, one over a live Presentation and one over a fixed sample, run build and then
 * render; a null m_presentation marks the sample, whose recording, suggestion and ask buttons do
 * nothing. Clicks go out to the presentation's facades, and changes come back through
 * CallSnapshot::watch, which runs render again. The Next button is the exception: its index
 * belongs to the view. Elapsed time and input level bypass render through bindables of their own.
 */
#include "Views/Overlay/OverlayView.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/OverlayPresentation.h"
#include "Presentation/Presentation.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/CallSnapshot.h"
#include "Views/Live/RecordingControlGeometry.h"
#include "Views/Overlay/SignalKindStyle.h"
#include "Views/TintedViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

namespace velmora {

using namespace Qt::StringLiterals;
using Phase = RecordingFacade::Phase;

namespace {

const QList<double> meterWeights { 0.55, 0.85, 1.0, 0.75, 0.5 };
constexpr double meterScale = 0.7;

QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The level meter drawn at a fraction of its size about its centre; it follows the meter's own
// level, not the view's other state.
class ScaledMeter final : public QWidget
{
public:
    // The real meter is a hidden child that serves as a drawing source: it never paints itself,
    // and paintEvent renders it scaled. As no layout sizes it, it is given its natural size by
    // hand.
    explicit ScaledMeter(QWidget *parent)
        : QWidget(parent)
        , m_meter(new LevelMeter(0, true, Theme::accent600, meterWeights, this))
    {
        m_meter->hide();
        m_meter->resize(m_meter->naturalSize().toSize());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    LevelMeter *meter() const { return m_meter; }
    void setLevel(double level)
    {
        m_meter->setLevel(level);
        // Hidden, the inner meter brings no repaint to the screen when its level changes, so this
        // widget has to ask for its own.
        update();
    }
    // Room is kept for the unscaled meter, so the drawing at 0.7 leaves a margin of 15 % on each
    // side: of 20 px across, 14 are drawn with 3 free to the left and right.
    QSize sizeHint() const override { return m_meter->naturalSize().toSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPointF centre = QRectF(rect()).center();
        // Moves the origin to the widget's centre, scales there, then steps back by half the
        // meter's natural size, so the meter shrinks towards the middle. Scaling first would pull
        // it towards the top left corner.
        painter.translate(centre);
        painter.scale(meterScale, meterScale);
        painter.translate(-QRectF(QPointF(), m_meter->naturalSize()).center());
        // Passing DrawChildren alone leaves out the window background that render draws by
        // default, so the bar behind the meter shows through.
        m_meter->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }

private:
    LevelMeter *m_meter;
};

// The shown card's surface with a bar in the kind's colour along its leading edge.
class CardFrame final : public QWidget
{
public:
    explicit CardFrame(QWidget *parent)
        : QWidget(parent)
    { }

    void setBarColor(DynamicColor color)
    {
        m_bar = color;
        update();
    }
    DynamicColor barColor() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(QRectF(rect()), Radius::s);
        painter.fillPath(shape, Theme::surface.resolve(this));
        // The bar is a plain rectangle 2 px wide; the clip cuts its ends to the card's rounded
        // corners.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, 2, height()), m_bar.resolve(this));
    }

private:
    DynamicColor m_bar = Theme::accent;
};

// "Ask Brindove…" with its key hint: the whole row takes the click.
class AskRow final : public QAbstractButton
{
public:
    explicit AskRow(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"overlay.askRow"_s);
        setAccessibleName(tr("Ask the assistant"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The height follows the caption font with 6 px above and below, so a 14 px line gives a row
    // of 26. The width is a mere wish, as the policy lets the row expand.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(Typo::font(Typo::caption));
        return { 200, metrics.height() + 2 * vertical };
    }

protected:
    // Laid out from both ends: the symbol at the left, the key hint at the right, and the text in
    // what remains. The hint has to be measured before the text can be placed.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect());
        const QColor ink = Theme::ink.resolve(this);
        painter.fillPath(roundedPath(frame, Radius::s), withOpacity(ink, 0.04));
        const QColor foreground = Theme::inkSecondary.resolve(this);

        const int symbolSide = 10;
        double x = horizontal;
        painter.drawPixmap(QPointF(x, (height() - symbolSide) / 2.0).toPoint(),
            Icons::tinted(u"command"_s, symbolSide, foreground, devicePixelRatioF()));
        // Puts the text at 9 + 10 + 7 = 26 px from the left edge.
        x += symbolSide + 7;

        const QFont hintFont = systemFont(9, QFont::Medium);
        const QString hint = tr("Ctrl+K");
        const QFontMetrics hintMetrics(hintFont);
        // The box is 8 px wider than its text, 4 on either side, and ends 9 px from the row's
        // right edge: in a row of 256 a hint 30 wide starts at 256 - 9 - 30 - 8 = 209.
        const QRectF hintBox(width() - horizontal - hintMetrics.horizontalAdvance(hint) - 8,
            (height() - hintMetrics.height() - 2) / 2.0, hintMetrics.horizontalAdvance(hint) + 8,
            hintMetrics.height() + 2);
        painter.fillPath(roundedPath(hintBox, 3), withOpacity(ink, 0.08));
        painter.setPen(foreground);
        painter.setFont(hintFont);
        painter.drawText(hintBox, Qt::AlignCenter, hint);

        const QFont font = Typo::font(Typo::caption);
        painter.setFont(font);
        // Stops 7 px short of the hint box. With that box at 209 the text has 209 - 7 - 26 = 176
        // px, and a longer text is cut with an ellipsis instead of running under the hint.
        const QRectF textArea(x, 0, hintBox.left() - 7 - x, height());
        painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textArea.width())));

        if (hasFocus()) {
            // Inset by 1, the 2 px pen covers the outermost two pixels and is not cut off at the
            // widget's edge.
            painter.setPen(QPen(Theme::accent.resolve(this), 2));
            painter.drawPath(roundedPath(frame.adjusted(1, 1, -1, -1), Radius::s));
        }
    }

private:
    static constexpr int horizontal = 9;
    static constexpr int vertical = 6;
};

// The tool tip starts out as the label. Buttons whose meaning changes with the call get new texts
// from renderBar.
StyledButton *iconButton(
    double size, const QString &symbol, const QString &label, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(IconButtonStyle { size }, label, identifier, parent);
    button->setSymbol(symbol);
    button->setToolTip(label);
    return button;
}

} // namespace

// The plain pointers are not owned here: the widgets are children in the view's tree and Qt
// deletes them with it. The dot and the notifier do belong to this struct, which goes before the
// QWidget base deletes the children, so the notifier is gone before the meter it writes to.
struct OverlayView::Parts
{
    std::unique_ptr<StatusDotSlot> dot;
    RecordingElapsedLabel *elapsed = nullptr;
    ScaledMeter *meter = nullptr;
    TintedLabel *brand = nullptr;
    StyledButton *pause = nullptr;
    StyledButton *stop = nullptr;
    StyledButton *close = nullptr;

    TintedLabel *waiting = nullptr;
    CardFrame *card = nullptr;
    SymbolView *kindSymbol = nullptr;
    TintedLabel *kindLabel = nullptr;
    TintedLabel *position = nullptr;
    TintedLabel *title = nullptr;
    StyledButton *ask = nullptr;
    StyledButton *dismiss = nullptr;
    StyledButton *next = nullptr;
    // The suggestion as last rendered, none while no card shows. Ask and Dismiss act on this copy
    // and not on a position in the list, so they hit the card the user sees even if the list has
    // changed since.
    std::optional<Suggestion> shownCard;

    AskRow *askRow = nullptr;
    // The subscription lasts as long as this object; dropping it would stop the meter.
    QPropertyNotifier levelNotifier;
};

OverlayView::OverlayView(Presentation &presentation, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_presentation(&presentation)
    , m_onClose(std::move(onClose))
{
    RecordingFacade &recording = presentation.recording();
    // build has to come first: render, and so the watch callback too, writes to the widgets it
    // creates.
    build(recording.bindableElapsedSeconds(), recording.bindableInputLevel());
    CallSnapshot::watch(presentation, this, [this] { render(); });
    render();
}

OverlayView::OverlayView(const Sample &sample, QWidget *parent)
    : QWidget(parent)
    , m_presentation(nullptr)
    , m_sample(sample)
    , m_sampleElapsed(sample.elapsedSeconds)
    , m_sampleLevel(sample.inputLevel)
{
    // The sample's values sit in bindable properties, so build takes them just as it takes the
    // live ones.
    build(QBindable<int>(&m_sampleElapsed), QBindable<double>(&m_sampleLevel));
    render();
}

// Defined in this file because destroying the parts needs the full type, which is declared here.
OverlayView::~OverlayView() = default;

// Taken anew at each call and never cached, so showNext counts the suggestions there are at the
// moment of the click.
CallSnapshot OverlayView::shown() const
{
    return m_presentation ? CallSnapshot::of(*m_presentation) : CallSnapshot::of(m_sample.phase, m_sample.suggestions);
}

// Runs once per view and creates the widgets for every state; afterwards render changes just their
// visibility, texts and colours. Texts and symbols set here for the parts that follow the call are
// starting values, replaced by the first render.
void OverlayView::build(QBindable<int> elapsed, QBindable<double> level)
{
    m_parts = std::make_unique<Parts>();
    Parts &parts = *m_parts;
    setObjectName(u"overlay.view"_s);
    setFixedWidth(cardWidth);
    // Lets what lies behind the window show at the corners, outside the rounded shape paintEvent
    // fills.
    setAttribute(Qt::WA_TranslucentBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);

    // The bar.
    auto *bar = new QWidget(this);
    bar->setFixedHeight(int(RecordingControlGeometry::overlayBarHeight));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(Space::s);
    parts.dot = std::make_unique<StatusDotSlot>(8, u"overlay.statusDot"_s, barRow, bar);
    parts.elapsed = monoElapsedLabel(elapsed, u"overlay.elapsed"_s, bar);
    barRow->addWidget(parts.elapsed);
    parts.meter = new ScaledMeter(bar);
    parts.meter->setObjectName(u"overlay.meter"_s);
    barRow->addWidget(parts.meter);
    // Set by hand once, because a notifier runs on later changes and not for the value already
    // there.
    parts.meter->setLevel(level.value());
    // The lambda keeps a copy of the bindable, a handle to the property and not its value, so each
    // run reads the current level. The property has to outlive the notifier.
    parts.levelNotifier = level.addNotifier([meter = parts.meter, level] { meter->setLevel(level.value()); });
    parts.brand = new TintedLabel(tr("Brindove"), Typo::font(Typo::mono), Theme::ink, bar);
    barRow->addWidget(parts.brand);
    barRow->addStretch(1);

    parts.pause = iconButton(RecordingControlGeometry::overlayPauseWidth, u"pause.fill"_s, tr("Pause recording"),
        u"overlay.pauseResume"_s, bar);
    barRow->addWidget(parts.pause);
    connect(parts.pause, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            pauseOrResume(m_presentation->recording());
    });
    // One button both starts and stops: the click toggles, and renderBar gives it the symbol and
    // label of what the next click will do.
    parts.stop = iconButton(
        RecordingControlGeometry::overlayStopWidth, QString(), tr("Start recording"), u"overlay.record"_s, bar);
    barRow->addWidget(parts.stop);
    connect(parts.stop, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            m_presentation->recording().toggleRecording();
    });
    parts.close = iconButton(20, u"xmark"_s, tr("Hide overlay"), u"overlay.close"_s, bar);
    barRow->addWidget(parts.close);
    // The view does not hide itself but leaves that to the callback. The sample constructor passes
    // none, hence the test.
    connect(parts.close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    column->addWidget(bar);

    // The signal card, or what stands in for it.
    parts.waiting = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::inkTertiary, this);
    parts.waiting->setObjectName(u"overlay.cardPlaceholder"_s);
    // The placeholder and the card sit one after the other in the column, and renderCard shows
    // exactly one of them.
    column->addWidget(parts.waiting);

    parts.card = new CardFrame(this);
    parts.card->setObjectName(u"overlay.card"_s);
    auto *cardColumn = new QVBoxLayout(parts.card);
    cardColumn->setContentsMargins(9, 9, 9, 9);
    cardColumn->setSpacing(5);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    parts.kindSymbol = new SymbolView(u"questionmark.bubble"_s, 10, Theme::accent400, 0, parts.card);
    header->addWidget(parts.kindSymbol);
    QFont kindFont = systemFont(8.5, QFont::DemiBold);
    kindFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.85);
    parts.kindLabel = new TintedLabel(QString(), kindFont, Theme::ink, parts.card);
    parts.kindLabel->setObjectName(u"overlay.cardKind"_s);
    header->addWidget(parts.kindLabel);
    header->addStretch(1);
    parts.position = new TintedLabel(QString(), systemFont(9.5, QFont::Normal, true), Theme::inkMeta, parts.card);
    parts.position->setObjectName(u"overlay.cardPosition"_s);
    header->addWidget(parts.position);
    cardColumn->addLayout(header);
    parts.title = new TintedLabel(QString(), systemFont(12.5, QFont::Medium), Theme::ink, parts.card);
    parts.title->setObjectName(u"overlay.cardTitle"_s);
    parts.title->setWordWrap(true);
    cardColumn->addWidget(parts.title);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(Space::s);
    parts.ask = new StyledButton(QuietButtonStyle { true }, tr("Ask this"), u"overlay.askThis"_s, parts.card);
    actions->addWidget(parts.ask);
    connect(parts.ask, &QAbstractButton::clicked, this, [this] {
        if (!m_presentation || !m_parts->shownCard)
            return;
        m_presentation->signalCards().askSuggestion(*m_parts->shownCard);
        // The overlay is passed as the exception, so the application's normal windows come forward
        // and not the panel just clicked.
        raiseApplicationWindows(window());
    });
    parts.dismiss = iconButton(16, u"xmark"_s, tr("Dismiss this suggestion"), u"overlay.dismiss"_s, parts.card);
    parts.dismiss->setToolTip(tr("Dismiss"));
    actions->addWidget(parts.dismiss);
    // Nothing is hidden by this handler: the card changes when render runs with the new list.
    connect(parts.dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_presentation && m_parts->shownCard)
            m_presentation->signalCards().dismissSuggestion(m_parts->shownCard->id);
    });
    actions->addStretch(1);
    parts.next = new StyledButton(QuietButtonStyle { false }, tr("Next"), u"overlay.next"_s, parts.card);
    actions->addWidget(parts.next);
    // Works in a sample too, since showNext needs no presentation.
    connect(parts.next, &QAbstractButton::clicked, this, &OverlayView::showNext);
    cardColumn->addLayout(actions);
    column->addWidget(parts.card);

    // The ask row.
    parts.askRow = new AskRow(this);
    column->addWidget(parts.askRow);
    connect(parts.askRow, &QAbstractButton::clicked, this, [this] {
        if (!m_presentation)
            return;
        m_presentation->composer().openCommandPalette();
        raiseApplicationWindows(window());
    });
}

// The one path from state to widgets. The snapshot is taken once and passed on, so the bar, the
// card and the ask row describe the same moment.
void OverlayView::render()
{
    const CallSnapshot now = shown();
    renderBar(now);
    renderCard(now);
    m_parts->askRow->setText(now.phase == Phase::recording ? tr("Ask without leaving the call…") : tr("Ask Brindove…"));
    m_parts->askRow->update();
    // Comes last, once the visible parts and the title's text are settled: swapping the card for
    // the one-line placeholder or wrapping a longer title changes the height. The width stays as
    // build fixed it.
    adjustSize();
}

// Time and meter show while recording and the brand takes their place otherwise. A paused call
// thus has an amber dot, the brand, and a pause button with the play symbol and the label "Resume
// recording".
void OverlayView::renderBar(const CallSnapshot &now)
{
    Parts &parts = *m_parts;
    const bool recording = now.phase == Phase::recording;
    const DynamicColor dotColor = recording ? Theme::recordRed
        : now.phase == Phase::paused        ? Theme::amber
                                            : Theme::inkTertiary;
    parts.dot->set(dotColor, recording);
    parts.elapsed->setVisible(recording);
    parts.meter->setVisible(recording);
    parts.brand->setVisible(!recording);

    parts.pause->setVisible(now.live());
    const bool paused = now.phase == Phase::paused;
    parts.pause->setSymbol(paused ? u"play.fill"_s : u"pause.fill"_s);
    const QString pauseLabel = paused ? tr("Resume recording") : tr("Pause recording");
    parts.pause->setAccessibleName(pauseLabel);
    parts.pause->setToolTip(pauseLabel);

    const QString stopSymbol = now.live() ? u"stop.fill"_s : u"record.circle"_s;
    parts.stop->setIcon(tintedSymbolIcon(stopSymbol, now.live() ? Theme::recordRed : Theme::accent, parts.stop));
    // The icon is a finished picture that no longer tells its symbol, so the name is kept beside
    // it as a property.
    parts.stop->setProperty("symbolShown", stopSymbol);
    const QString stopLabel = now.live() ? tr("Stop recording") : tr("Start recording");
    parts.stop->setAccessibleName(stopLabel);
    parts.stop->setToolTip(stopLabel);
    // While the call is busy a second toggle cannot be clicked; the pause button is not held back
    // here.
    parts.stop->setEnabled(!now.busy);
}

void OverlayView::renderCard(const CallSnapshot &now)
{
    Parts &parts = *m_parts;
    const std::optional<OverlayPresentation::Current> current
        = OverlayPresentation::current(now.suggestions, m_signalIndex);
    // Stored before the early return below, so with no card to show it is cleared and Ask and
    // Dismiss have nothing left to act on.
    parts.shownCard = current ? std::optional(current->suggestion) : std::nullopt;
    parts.waiting->setVisible(!current);
    parts.card->setVisible(bool(current));
    if (!current) {
        parts.waiting->setText(now.phase == Phase::recording ? tr("Watching for ridav uzivu…")
                : now.phase == Phase::paused                 ? tr("Paused — resume to keep capturing.")
                                                             : tr("Not recording."));
        // The hidden card keeps its old texts; they are overwritten before it is filled for the
        // next suggestion.
        return;
    }
    const SignalKindStyle style = SignalKindStyle::of(current->suggestion.kind);
    parts.kindSymbol->setSymbol(style.symbol, style.color);
    parts.card->setBarColor(style.color);
    parts.kindLabel->setText(style.label.toUpper());
    parts.position->setText(current->position);
    parts.title->setText(current->suggestion.title);
    // With a single suggestion there is nothing to step to.
    parts.next->setVisible(now.suggestions.size() >= 2);
}

// Dismissals and new suggestions do not reset the index, so it is passed on with the present count
// here, and with the present list in renderCard. render is called directly, because no change in
// the call would trigger it.
void OverlayView::showNext()
{
    const qsizetype count = shown().suggestions.size();
    m_signalIndex = OverlayPresentation::nextIndex(m_signalIndex, count);
    render();
}

void OverlayView::raiseApplicationWindows(const QWidget *except)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The comparison is with the exact type Qt::Window, so tool windows, dialogs and popups
        // are left alone, as are hidden windows: nothing the user has closed is opened again.
        if (window == except || !window->isVisible() || window->windowType() != Qt::Window)
            continue;
        window->raise();
        window->activateWindow();
    }
}

void OverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    painter.fillPath(roundedPath(frame, Radius::l), Theme::canvas.resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    // The line is drawn half a pixel inside the fill to land on whole pixels, and its radius
    // shrinks by the same half so that both curves share a centre.
    painter.drawPath(roundedPath(frame.adjusted(0.5, 0.5, -0.5, -0.5), Radius::l - 0.5));
}

// startSystemMove hands the whole drag to the window system, so no move or release handler is
// needed. It returns false where that is not supported, and the press then takes the default path,
// as it does for other buttons or when the view is embedded in another widget. The handle is
// tested first because it is null until the native window exists.
void OverlayView::mousePressEvent(QMouseEvent *event)
{
    // Dragged anywhere on its background.
    if (event->button() == Qt::LeftButton && isWindow() && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace velmora

#include "moc_OverlayView.cpp"
