/*
 * Draws the walkthrough and moves through its steps. `m_index` in the view is the one record of
 * where the user is: the buttons, the shortcuts and `showStep` change it, then `refresh` brings
 * header, drawing, ticks and buttons into line with it. The drawing area makes a new layer for a
 * changed step and either swaps it in at once or cross-fades it with the old one. A layer places
 * its notes and marks whenever it is resized, using positions worked out by `WalkthroughLayout`.
 * Colours are resolved from the theme while painting, except the header's, which `refresh` sets.
 */
#include "Views/Walkthrough/WalkthroughView.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/WalkthroughLayout.h"
#include "Presentation/WalkthroughSteps.h"
#include "Views/Walkthrough/WalkthroughWireframe.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

namespace walkthrough_view {

namespace {

constexpr int sidePadding = 28;

// A 1-pixel line in the hairline colour.
class Divider final : public QWidget
{
public:
    explicit Divider(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::hairline.resolve(this));
    }
};

// One note: caption text with a little extra leading, hugging the side nearest the schematic and
// as tall as its text.
class CalloutBubble final : public QWidget
{
public:
    // `alignedTrailing` is true for a note left of the schematic in a left-to-right layout: its
    // text is then flushed right, towards the drawing. Mouse events pass through, since a note is
    // only there to be read.
    CalloutBubble(const QString &text, bool alignedTrailing, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
        , m_alignedTrailing(alignedTrailing)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(Typo::font(Typo::onboardingCaption));
    }

    // Lays the text out in a throwaway document to learn how tall it gets at `width`. Painting
    // goes through the same `build`, so a change to font, margin or line spacing made there
    // reaches both the measured height and the drawn text.
    double heightFor(double width) const
    {
        QTextDocument document;
        build(document, width);
        return document.size().height();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QTextDocument document;
        build(document, width());
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        document.drawContents(&painter);
    }

private:
    void build(QTextDocument &document, double width) const
    {
        // A document starts with a margin of its own, which would push the text in from the note's
        // edge and add to the measured height.
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        document.setPlainText(m_text);
        document.setTextWidth(width);
        QTextOption option = document.defaultTextOption();
        option.setAlignment(m_alignedTrailing ? Qt::AlignRight : Qt::AlignLeft);
        // A word longer than the line is broken inside the word instead of running out past the
        // note's width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document.setDefaultTextOption(option);
        // Formats are merged into text that is already there, so this has to come after
        // `setPlainText`. The ink is written into the characters because `drawContents` does not
        // take its text colour from this widget's palette.
        QTextCursor cursor(&document);
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setAlignment(m_alignedTrailing ? Qt::AlignRight : Qt::AlignLeft);
        block.setLineHeight(2.5, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(block);
        QTextCharFormat ink;
        ink.setForeground(Theme::inkSecondary.resolve(this));
        cursor.mergeCharFormat(ink);
    }

    QString m_text;
    bool m_alignedTrailing;
};

// The anchor dots and their connectors, over the schematic.
class AnchorMarks final : public QWidget
{
public:
    explicit AnchorMarks(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The placement is kept in the layout's own coordinates and `offset` is applied as a
    // translation when painting. `StepLayer` adds the same offset to the notes' origins, so both
    // must be given the same value or dots and notes drift apart.
    void setPlacement(const WalkthroughLayout::Placement &placement, QPointF offset)
    {
        m_placement = placement;
        m_offset = offset;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(m_offset);
        const QColor accent = Theme::accent.resolve(this);
        for (const WalkthroughLayout::CalloutPlacement &note : m_placement.callouts) {
            painter.fillRect(note.connector, withOpacity(accent, 0.45));
            QPainterPath dot;
            dot.addEllipse(note.dot);
            painter.fillPath(dot, accent);
            // The canvas-coloured ring goes on after the filled dot and is centred on its edge: of
            // the 1.5 wide pen, 0.75 covers the dot's rim and 0.75 lies outside, which sets the
            // dot off from the lines beneath.
            painter.setPen(QPen(Theme::canvas.resolve(this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(note.dot);
        }
    }

private:
    WalkthroughLayout::Placement m_placement;
    QPointF m_offset;
};

// One step's drawing: the schematic, its notes and their marks, filling the area.
class StepLayer final : public QWidget
{
public:
    StepLayer(const WalkthroughStep &step, QWidget *parent)
        : QWidget(parent)
        , m_step(step)
        , m_wireframe(new WalkthroughWireframe(step.panel, this))
    {
        setObjectName(u"walkthrough.step.%1"_s.arg(step.id));
        setAccessibleName(WalkthroughSteps::accessibilityLabel(step));
        // Bubbles are appended in the order of `step.callouts`; `resizeEvent` pairs them with the
        // placed callouts by index alone, so the two orders must stay the same.
        for (const WalkthroughStep::Callout &callout : step.callouts) {
            auto *bubble = new CalloutBubble(
                callout.text, callout.side == WalkthroughStep::Callout::HorizontalEdge::leading, this);
            bubble->setAccessibleName(callout.text);
            m_bubbles.append(bubble);
        }
        m_marks = new AnchorMarks(this);
    }

    const WalkthroughStep &step() const { return m_step; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The schematic centres itself in the whole area, which keeps the centre the placement
        // rule gives it, and lets its glow reach past the schematic's own frame.
        m_wireframe->setGeometry(rect());
        // Notes are placed in an area narrowed by `sideMargin` on both sides, then moved right by
        // one margin: a note placed at x = 0 ends up at x = `sideMargin`. A layer narrower than
        // two margins gives a width of 0, not a negative one.
        const QSizeF inner(std::max(0.0, width() - 2 * WalkthroughLayout::sideMargin), height());
        const WalkthroughLayout::Placement placed = WalkthroughLayout::place(m_step, inner);
        const QPointF offset(WalkthroughLayout::sideMargin, 0);
        for (qsizetype i = 0; i < m_bubbles.size() && i < placed.callouts.size(); ++i) {
            const QPointF origin = placed.callouts.at(i).bubbleOrigin + offset;
            const double bubbleHeight = m_bubbles.at(i)->heightFor(WalkthroughLayout::bubbleWidth);
            // `toAlignedRect` rounds outwards to whole pixels, so a fractional position or height
            // never cuts off the text: a top of 10.4 and height of 30.2 become 10 and 31.
            m_bubbles.at(i)->setGeometry(
                QRectF(origin, QSizeF(WalkthroughLayout::bubbleWidth, bubbleHeight)).toAlignedRect());
        }
        m_marks->setGeometry(rect());
        m_marks->setPlacement(placed, offset);
        m_marks->raise();
    }

private:
    WalkthroughStep m_step;
    WalkthroughWireframe *m_wireframe;
    QList<CalloutBubble *> m_bubbles;
    AnchorMarks *m_marks = nullptr;
};

} // namespace

// Where the schematic and its notes go; a change of step cross-fades the whole drawing.
class AnnotatedWireframe final : public QWidget
{
public:
    explicit AnnotatedWireframe(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_fade = new QVariantAnimation(this);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->setDuration(Motion::smooth.durationMs);
        connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { follow(value.toDouble()); });
        connect(m_fade, &QVariantAnimation::finished, this, &AnnotatedWireframe::settle);
    }

    // Replaces the drawing with one for `step`. Asking for the step already shown does nothing,
    // not even stopping a running fade, which is why a refresh for a colour change can call this
    // freely.
    void setStep(const WalkthroughStep &step, bool fade)
    {
        if (m_current && m_current->step() == step)
            return;
        // Stopping an animation midway does not emit `finished`, so `settle` is called by hand. It
        // leaves at most two layers alive: if step 0 is still fading into 1 when 2 is asked for, 0
        // is dropped, 1 becomes fully opaque, and only then does 1 start to leave.
        m_fade->stop();
        settle();
        auto *arriving = new StepLayer(step, this);
        arriving->setGeometry(rect());
        m_leaving = m_current;
        m_current = arriving;
        if (fade && m_leaving) {
            for (QWidget *layer : { static_cast<QWidget *>(m_leaving), static_cast<QWidget *>(m_current) }) {
                auto *effect = new QGraphicsOpacityEffect(layer);
                layer->setGraphicsEffect(effect);
            }
            // Sets the opacities for progress 0 before the new layer is shown; otherwise it could
            // appear at full strength for a moment before the first animation value arrives.
            follow(0);
            arriving->show();
            m_fade->start();
        } else {
            arriving->show();
            settle();
        }
    }

    QWidget *current() const { return m_current; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Both layers follow the area, so the two drawings stay lined up when the window is
        // resized during a fade.
        for (QWidget *layer : { static_cast<QWidget *>(m_leaving), static_cast<QWidget *>(m_current) }) {
            if (layer)
                layer->setGeometry(rect());
        }
    }

private:
    // Applies one moment of the cross-fade, with `progress` running from 0 to 1. A layer without
    // an opacity effect is left alone.
    void follow(double progress)
    {
        const WalkthroughLayout::Fade fade = WalkthroughLayout::crossFade(progress);
        if (m_leaving) {
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_leaving->graphicsEffect()))
                effect->setOpacity(fade.leaving);
        }
        if (m_current) {
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_current->graphicsEffect()))
                effect->setOpacity(fade.arriving);
        }
    }

    // The fade is over: the old drawing goes, the new one draws directly again.
    void settle()
    {
        // The old layer is hidden at once because `deleteLater` only destroys it when control is
        // back in the event loop. Clearing the pointer keeps later resizes and fades away from it
        // in the meantime.
        if (m_leaving) {
            m_leaving->hide();
            m_leaving->deleteLater();
            m_leaving = nullptr;
        }
        // Setting a null effect also deletes the one installed for the fade, so the next fade must
        // create its own.
        if (m_current)
            m_current->setGraphicsEffect(nullptr);
    }

    QPointer<StepLayer> m_current;
    QPointer<StepLayer> m_leaving;
    QVariantAnimation *m_fade;
};

// A row of capsules, one per step; the current step and every earlier one are lit.
class ProgressTicks final : public QWidget
{
public:
    explicit ProgressTicks(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"walkthrough.progress"_s);
    }

    // `current` counts from 0. The size hint depends on `total`, so the layout is told about it as
    // well as the painting.
    void setProgress(int current, int total)
    {
        m_current = current;
        m_total = total;
        setAccessibleName(WalkthroughSteps::progressLabel(current, total));
        updateGeometry();
        update();
    }
    int current() const { return m_current; }

    // Ticks are 18 wide with gaps of 5, so four need 4 * 18 + 3 * 5 = 87 pixels. With no steps the
    // sum would be -5, hence the lower bound of 0. `paintEvent` repeats these numbers, and the two
    // must change together.
    QSize sizeHint() const override { return { std::max(0, m_total * 18 + (m_total - 1) * 5), 3 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double top = (height() - 3) / 2.0;
        for (int i = 0; i < m_total; ++i) {
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(i * (18 + 5), top, 18, 3), 1.5, 1.5);
            painter.fillPath(capsule, (i <= m_current ? Theme::accent : Theme::neutral800).resolve(this));
        }
    }

private:
    int m_current = 0;
    int m_total = 0;
};

} // namespace walkthrough_view

using namespace walkthrough_view;

// The labels and buttons are made without a parent and are adopted by the view once their rows
// join `column`. `refresh` runs last because it uses every one of them and `m_backKey`, and
// because making an unparented button visible would open it as a window of its own.
WalkthroughView::WalkthroughView(
    std::function<void()> onFinish, std::function<void()> onSkip, std::function<void()> onShown, QWidget *parent)
    : QWidget(parent)
    , m_onFinish(std::move(onFinish))
    , m_onSkip(std::move(onSkip))
    , m_onShown(std::move(onShown))
    , m_symbol(new QLabel)
    , m_title(new QLabel)
    , m_kicker(new QLabel)
    , m_area(new AnnotatedWireframe(this))
    , m_ticks(new ProgressTicks(this))
    , m_back(new StyledButton(QuietButtonStyle { .prominent = false }, tr("Back"), u"walkthrough.back"_s))
    , m_primary(new StyledButton(PrimaryButtonStyle {}, tr("Next"), u"walkthrough.primary"_s))
{
    setObjectName(u"walkthrough.view"_s);
    setMinimumSize(WalkthroughLayout::minimumSheetSize.toSize());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(walkthrough_view::sidePadding, Space::l, walkthrough_view::sidePadding, Space::l);
    header->setSpacing(Space::m);
    auto *titleGroup = new QHBoxLayout;
    titleGroup->setSpacing(8);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Typo::font(FontToken { 20, QFont::Medium }));
    QFont kickerFont = Typo::font(Typo::onboardingMeta);
    kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_kicker->setTextFormat(Qt::PlainText);
    m_kicker->setFont(kickerFont);
    m_kicker->setContentsMargins(Space::xs, 0, 0, 0);
    titleGroup->addWidget(m_symbol, 0, Qt::AlignVCenter);
    titleGroup->addWidget(m_title, 0, Qt::AlignVCenter);
    titleGroup->addWidget(m_kicker, 0, Qt::AlignVCenter);
    header->addLayout(titleGroup);
    header->addSpacing(Space::l);
    header->addStretch();
    auto *skip = new StyledButton(QuietButtonStyle { .prominent = false }, tr("Skip"), u"walkthrough.skip"_s);
    header->addWidget(skip, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(new Divider(this));
    column->addWidget(m_area, 1);
    column->addWidget(new Divider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(walkthrough_view::sidePadding, Space::l, walkthrough_view::sidePadding, Space::l);
    footer->setSpacing(Space::m);
    footer->addWidget(m_ticks, 0, Qt::AlignVCenter);
    footer->addSpacing(Space::l);
    footer->addStretch();
    footer->addWidget(m_back, 0, Qt::AlignVCenter);
    footer->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addLayout(footer);

    connect(skip, &QAbstractButton::clicked, this, &WalkthroughView::skip);
    connect(m_back, &QAbstractButton::clicked, this, &WalkthroughView::goBack);
    connect(m_primary, &QAbstractButton::clicked, this, &WalkthroughView::advance);
    // The sheet is its own window: its keys work wherever the focus sits in it.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter })
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &WalkthroughView::advance);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &WalkthroughView::skip);
    m_backKey = new QShortcut(QKeySequence(Qt::Key_Left), this);
    connect(m_backKey, &QShortcut::activated, this, &WalkthroughView::goBack);
    refresh(false);
}

WalkthroughView::~WalkthroughView() = default;

const WalkthroughStep &WalkthroughView::step() const
{
    return WalkthroughSteps::all().at(m_index);
}

void WalkthroughView::showStep(int index)
{
    // An index outside the list lands on the nearest end: with four steps, -1 becomes 0 and 9
    // becomes 3. The size is cast to `int` because `std::clamp` needs its three arguments to be of
    // one type.
    m_index = std::clamp(index, 0, int(WalkthroughSteps::all().size()) - 1);
    refresh(false);
}

void WalkthroughView::advance()
{
    // `WalkthroughLayout::primary` decides between moving on and finishing. Finishing runs the
    // callback and leaves `m_index` and the drawing as they are; closing the sheet is up to that
    // callback.
    const WalkthroughLayout::Move move = WalkthroughLayout::primary(m_index, WalkthroughSteps::all().size());
    if (move.finishes) {
        if (m_onFinish)
            m_onFinish();
        return;
    }
    m_index = move.index;
    refresh(true);
}

void WalkthroughView::goBack()
{
    // Checked here too, although `refresh` hides the button and disables the key by the same rule.
    if (!WalkthroughLayout::offersBack(m_index))
        return;
    m_index = WalkthroughLayout::back(m_index);
    refresh(true);
}

void WalkthroughView::skip()
{
    if (m_onSkip)
        m_onSkip();
    else if (m_onFinish)
        m_onFinish();
}

// Brings everything on screen into line with `m_index`, so each change of the index must be
// followed by a call. `fade` is only a wish: the drawing switches at once if animation is off or
// the view is not visible, as during construction.
void WalkthroughView::refresh(bool fade)
{
    const WalkthroughStep &shown = step();
    const qreal ratio = devicePixelRatioF();
    m_symbol->setPixmap(
        Icons::tinted(WalkthroughSteps::headerSymbol(shown.panel), 13, Theme::accent.resolve(this), ratio));
    m_title->setText(shown.title);
    m_kicker->setText(WalkthroughSteps::kicker(shown).toUpper());
    // One palette copy serves both labels in turn. The colours go on the labels and not on the
    // view, whose own palette change would lead back here through `changeEvent`.
    QPalette inks = palette();
    inks.setColor(QPalette::WindowText, Theme::ink.resolve(this));
    m_title->setPalette(inks);
    inks.setColor(QPalette::WindowText, Theme::inkMeta.resolve(this));
    m_kicker->setPalette(inks);
    m_area->setStep(shown, fade && m_animated && isVisible());
    m_ticks->setProgress(m_index, int(WalkthroughSteps::all().size()));
    const bool back = WalkthroughLayout::offersBack(m_index);
    m_back->setVisible(back);
    m_backKey->setEnabled(back);
    m_primary->setText(WalkthroughSteps::primaryTitle(shown));
    m_primary->setAccessibleName(m_primary->text());
    m_primary->updateGeometry();
}

void WalkthroughView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored, and do not count as a new appearance.
    if (!event->spontaneous() && m_onShown)
        m_onShown();
}

void WalkthroughView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

void WalkthroughView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new appearance recolours the header's symbol and texts.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh(false);
}

} // namespace velmora

#include "moc_WalkthroughView.cpp"
