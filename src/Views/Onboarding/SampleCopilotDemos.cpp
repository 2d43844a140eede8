/*
 * Builds the example copilot widgets of the tour from one `ExampleSession`: the blind-spot cards,
 * the chat answer, the past-call row and the decision row. Each constructor lays out its whole
 * widget tree at once, and the past-call and decision demos are then complete. The two timed demos
 * start a cancellable run of delayed steps in `showEvent` through `runSteps`, and drop it in
 * `hideEvent`. Their steps call `land` or `answer`, which record the progress in a member and then
 * change the widgets, so a later show continues from that member. In a static demo no run is ever
 * started.
 */
#include "Views/Onboarding/SampleCopilotDemos.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Onboarding/ExampleSession.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/CopilotDemoText.h"
#include "Views/Live/HeadsUpBlock.h"
#include "Views/Onboarding/DemoFrames.h"
#include "Views/ThemedWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int pastCallLineGap = 3;
constexpr double accentBarWidth = 3;
constexpr double accentBarHeight = 18;
constexpr double accentBarRadius = 2;

// Vertically the policy is Minimum, so a layout may give the label more than its hinted height but
// not less, and no wrapped line is squeezed out.
ThemedLabel *wrapped(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // After the policy: wrapping marks it as height-for-width, which the layout needs to give it
    // all its lines.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

ThemedLabel *caption(QStringView text, DynamicColor color)
{
    return new ThemedLabel(text.toString(), Typo::onboardingCaption, color);
}

// A section label and a quiet caption beside it, both at the leading edge.
QHBoxLayout *labelRow(QStringView label, QStringView detail)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(new SectionLabel(label.toString()), 0, Qt::AlignVCenter);
    row->addWidget(caption(detail, Theme::inkMeta), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return row;
}

// The pane's column: its items top-aligned, `Space::s` apart, inside the copilot-side frame that
// fills the demo.
QVBoxLayout *copilotColumn(QWidget *demo)
{
    auto *outer = new QVBoxLayout(demo);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *pane = new CopilotDemoPane;
    outer->addWidget(pane);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    // The column is handed back still empty. Its layout already sits on `content`, so widgets the
    // caller adds later become children of `content`, not of `demo` itself.
    pane->setContent(content);
    return column;
}

// Runs `apply` from 0 to 1 over the quick motion; the animation belongs to `owner`.
void animateIn(QWidget *owner, std::function<void(double)> apply)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(Motion::quick.durationMs);
    animation->setEasingCurve(Motion::quick.curve);
    // `owner` is also the context object of the connection, so `apply` is no longer called once
    // `owner` is destroyed. Lambdas passed in may therefore capture `owner` itself, but anything
    // else they capture has to live as long as it does.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
        [apply](const QVariant &value) { apply(value.toDouble()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Fades `widget` in; the effect goes once it is opaque, so it never sits in the way of painting.
void fadeIn(QWidget *widget)
{
    // The widget takes ownership of the effect and deletes it when another one, or null, is set.
    // That is why the animation below looks the effect up again at each tick instead of keeping
    // this pointer.
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    animateIn(widget, [widget](double progress) {
        // Setting null deletes the effect. A tick that comes after that finds no opacity effect on
        // the widget and does nothing.
        if (progress >= 1.0)
            widget->setGraphicsEffect(nullptr);
        else if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
            fade->setOpacity(progress);
    });
}

// Where an example card arrives: the card slides down from the slot's top edge as it fades in.
class RevealSlot final : public QWidget
{
public:
    explicit RevealSlot(QWidget *card)
        : m_card(card)
    {
        // The slot owns the card but has no layout for it. Its geometry comes from `place()`
        // alone, and the size functions below pass the card's wishes on to the column.
        card->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Shows the slot at its full height straight away, so the column makes room once, and then
    // only moves the card inside it. Without animation `m_progress` keeps its value of 1 and the
    // card simply sits in place.
    void arrive(bool animated)
    {
        show();
        if (!animated)
            return;
        // Moves the card out of view before the first tick. If the column resizes the slot while
        // the animation runs, `resizeEvent` places the card again at the progress reached so far.
        m_progress = 0;
        place();
        fadeIn(this);
        animateIn(this, [this](double progress) {
            m_progress = progress;
            place();
        });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // A card that does not trade height for width has no useful answer to `heightForWidth`, so
        // its size hint is used instead.
        return m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    }
    QSize sizeHint() const override { return m_card->sizeHint(); }
    // The zero width lets the column get as narrow as it likes, while the height still follows the
    // current width. The width is raised to at least 1 so that the card is never asked about an
    // empty one.
    QSize minimumSizeHint() const override { return { 0, heightForWidth(std::max(width(), 1)) }; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        // The shift is the part of the height still to travel. In a slot 80 high, progress 0 gives
        // -80, just above the top edge, where the slot clips the card away; 0.25 gives -60, and 1
        // gives 0.
        const int shift = int(std::lround((1.0 - m_progress) * height()));
        m_card->setGeometry(0, -shift, width(), height());
    }

    QWidget *m_card;
    double m_progress = 1.0;
};

// The past-call row and the decision row: the surface in a rounded rectangle inside a hairline.
class OutlinedRow final : public QWidget
{
public:
    OutlinedRow() = default;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one pixel wide is centred on its path. Moved in by half a pixel, the outline
        // covers exactly the outermost pixels: in a row 100 wide, the left edge at 0.5 paints from
        // 0 to 1. On the bare rectangle half of the line would be clipped.
        const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(shape, Theme::surface.resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(edge, Radius::s, Radius::s);
    }
};

class AccentBar final : public QWidget
{
public:
    AccentBar() { setFixedSize(int(accentBarWidth), int(accentBarHeight)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent.resolve(this));
        painter.drawRoundedRect(QRectF(rect()), accentBarRadius, accentBarRadius);
    }
};

// Starts `steps` on `sleeper`: each waits its delay, then, unless the run was cancelled, runs.
std::unique_ptr<AnyTaskHandle> runSteps(
    TaskScope &tasks, Sleeper &sleeper, QList<std::pair<std::chrono::milliseconds, std::function<void()>>> steps)
{
    // The delays add up, because each one starts when the step before it has run: with delays of 2
    // and 3 seconds the second step runs 5 seconds after the start. `sleeper` is held by reference
    // and has to outlive the run.
    return std::make_unique<AnyTaskHandle>(
        tasks.spawn([&sleeper, steps = std::move(steps)](TaskContext context) -> QCoro::Task<void> {
            for (const auto &[delay, step] : steps) {
                // A sleep cut short is not a reason to stop; only cancellation is.
                try {
                    co_await sleeper.sleep(context, delay);
                } catch (const CancellationError &) { }
                // Since the cancellation error of the sleep is swallowed above, this check is what
                // ends a cancelled run. It stands between the wait and the step, so a cancel
                // during the wait keeps the step from running.
                if (context.isCancelled())
                    co_return;
                step();
            }
        }));
}

// A handle stays in its member after the run has finished, so a non-null pointer alone does not
// mean that anything is still to come.
bool revealing(const std::unique_ptr<AnyTaskHandle> &reveal)
{
    return reveal && !reveal->isCancelled() && !reveal->isFinished();
}

} // namespace

// ---- ClampedText ----

ClampedText::ClampedText(const QString &text, const FontToken &font, DynamicColor color, int lines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
    , m_lines(std::max(lines, 1))
{
    setFont(Typo::font(font));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Assistive technology gets the whole text, even when the lines drawn are cut short.
    setAccessibleName(text);
}

ClampedText::~ClampedText() = default;

// The height and the painting both come from this one function, so they agree on the number of
// lines at a given width. Nothing is cached; the text is wrapped anew at each call.
QStringList ClampedText::shownLines(int width) const
{
    if (width < 0)
        width = this->width();
    if (m_text.isEmpty() || width <= 0)
        return {};
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    bool leftOver = false;
    qsizetype lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Asks for one line more than may be shown, which is how leftover text is noticed. With a
        // limit of 2 and text that wraps to 5 lines, the third line is created, sets `leftOver`
        // and ends the loop, and `lastStart` still points at the second line.
        if (shown.size() == m_lines) {
            leftOver = true;
            break;
        }
        line.setLineWidth(width);
        lastStart = line.textStart();
        shown << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // The last line is built again from everything after its start, not from its wrapped part, so
    // it fills the width before it is cut. If the rest is too wide, `elidedText` puts its own
    // ellipsis at the cut and the appended one falls away; if it fits after its spaces are
    // collapsed, the appended one remains.
    if (leftOver) {
        // The rest, however long, ends the last line shown in an ellipsis.
        const QString rest = m_text.mid(lastStart).simplified() + u" \u2026"_s;
        // `shown` cannot be empty here: the constructor raises the limit to at least 1, so text is
        // left over only after a line has been stored.
        shown.last() = QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
    }
    return shown;
}

int ClampedText::heightForWidth(int width) const
{
    // Empty text still counts as one line, so the widget keeps a line's height. Line spacing is
    // counted only between lines: with a spacing of 18 and a font height of 16, two lines need 18
    // + 16 = 34.
    const qsizetype count = std::max<qsizetype>(shownLines(width).size(), 1);
    const QFontMetrics metrics(font());
    return int(count - 1) * metrics.lineSpacing() + metrics.height();
}

QSize ClampedText::sizeHint() const
{
    // The preferred width is that of the whole text on one line; wrapping and clamping begin only
    // when the layout gives less.
    const int natural = QFontMetrics(font()).horizontalAdvance(m_text);
    return { natural, heightForWidth(std::max(natural, 1)) };
}

QSize ClampedText::minimumSizeHint() const
{
    return { QFontMetrics(font()).horizontalAdvance(u'\u2026'), heightForWidth(std::max(width(), 1)) };
}

void ClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.resolve(this));
    const QFontMetrics metrics(font());
    // `drawText` takes the baseline, so the first line starts one ascent below the top. The steps
    // of one line spacing match the sum in `heightForWidth`; change the two together.
    int baseline = metrics.ascent();
    for (const QString &line : shownLines()) {
        painter.drawText(QPoint(0, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

// ---- SampleBlindSpotCard ----

SampleBlindSpotCard::SampleBlindSpotCard(const Suggestion &suggestion, QWidget *parent)
    : QWidget(parent)
    , m_title(wrapped(suggestion.title, Typo::onboardingBodyMedium, Theme::ink))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new SampleCard(Theme::speakerThem);
    layout->addWidget(card);
    card->rows()->addLayout(labelRow(CopilotDemoText::blindSpotLabel, CopilotDemoText::example));
    card->rows()->addWidget(m_title);
    if (suggestion.evidence) {
        m_source
            = wrapped(CopilotDemoText::sourceLine(*suggestion.evidence), Typo::onboardingCaption, Theme::inkSecondary);
        card->rows()->addWidget(m_source);
    }
    setAccessibleName(CopilotDemoText::blindSpotAccessibleName(suggestion.title));
}

SampleBlindSpotCard::~SampleBlindSpotCard() = default;

// ---- SampleBlindSpotsDemo ----

SampleBlindSpotsDemo::SampleBlindSpotsDemo(ExampleSession &example, bool atRest, QWidget *parent)
    : SampleBlindSpotsDemo(example, atRest, systemSleeper(), parent)
{ }

// `m_static` is worked out once from the caller's wish and the motion settings and is const, so a
// later change of those settings does not affect a demo that already exists.
SampleBlindSpotsDemo::SampleBlindSpotsDemo(ExampleSession &example, bool atRest, Sleeper &sleeper, QWidget *parent)
    : QWidget(parent)
    , m_sleeper(sleeper)
    , m_static(CopilotDemoText::isStatic(atRest, tourMotion(), Motion::reduceMotion()))
    , m_indicator(new WatchingIndicator(HeadsUpWatch::Indicator::scanning))
    , m_status(caption({}, Theme::inkTertiary))
    , m_tasks(std::make_unique<TaskScope>())
{
    QVBoxLayout *column = copilotColumn(this);
    auto *status = new QHBoxLayout;
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(Space::xs);
    status->addWidget(m_indicator, 0, Qt::AlignVCenter);
    status->addWidget(m_status, 0, Qt::AlignVCenter);
    status->addStretch(1);
    status->addWidget(caption(CopilotDemoText::example, Theme::inkMeta), 0, Qt::AlignVCenter);
    column->addLayout(status);
    // The order here is the order of arrival: `land` shows the slots whose index is below the
    // shown count, and `m_cards` and `m_slots` use the same indexes.
    for (const Suggestion *suggestion : { &example.call().preparedSuggestion, &example.call().laterSuggestion }) {
        auto *card = new SampleBlindSpotCard(*suggestion);
        auto *slot = new RevealSlot(card);
        m_cards << card;
        m_slots << slot;
        column->addWidget(slot);
    }
    column->addStretch(1);
    setAccessibleName(CopilotDemoText::blindSpotsAccessibleName.toString());
    // Brings the slots, the indicator and the status text into their starting state through the
    // same path that the timed steps use later.
    land(0);
    makeInert(this);
}

// Defined here because the header only declares the types behind the two `unique_ptr` members.
// `m_tasks` is declared last and so destroyed first, while the other members still exist; the
// child widgets that the steps touch go later still, in the base class.
SampleBlindSpotsDemo::~SampleBlindSpotsDemo() = default;

int SampleBlindSpotsDemo::shownCount() const
{
    return CopilotDemoText::shownCards(m_static, m_landed);
}

bool SampleBlindSpotsDemo::isRevealing() const
{
    return revealing(m_reveal);
}

QString SampleBlindSpotsDemo::statusText() const
{
    return m_status->text();
}

void SampleBlindSpotsDemo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A run that is already there, even a finished one, is not started twice. This matters when
    // the window system hides and shows the window, since `hideEvent` then leaves `m_reveal`
    // alone.
    if (m_static || m_reveal || m_tasks->isClosed() || m_landed >= CopilotDemoText::cardCount)
        return;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> steps;
    // One delay for each card, read at `count - 1`, so `cardCount` must not grow beyond this array
    // or the slots made in the constructor.
    const std::chrono::milliseconds delays[] = { CopilotDemoText::firstCardAfter, CopilotDemoText::secondCardAfter };
    // Goes on after the last card that landed. If the demo was hidden with one card shown, only
    // the step for count 2 is queued, and it waits its full delay again, counted from this show.
    for (int count = m_landed + 1; count <= CopilotDemoText::cardCount; ++count)
        steps.append({ delays[count - 1], [this, count] { land(count); } });
    m_reveal = runSteps(*m_tasks, m_sleeper, std::move(steps));
}

void SampleBlindSpotsDemo::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Gone from the screen, the cards stop arriving; shown again, the rest arrive on schedule.
    if (!event->spontaneous() && m_reveal) {
        // Cancelling stops the pending steps, and clearing the pointer lets the next `showEvent`
        // start a new run. `m_landed` stays, so cards that have arrived remain. Spontaneous hides,
        // such as minimising the window, do not get here and the run goes on.
        m_reveal->cancel();
        m_reveal.reset();
    }
}

void SampleBlindSpotsDemo::land(int count)
{
    // Has to be read before `m_landed` changes, because `shownCount` depends on it. If the count
    // goes from 1 to 2, the first card, already visible, is left alone, and the second, with index
    // 1, is new and slides in.
    const int before = shownCount();
    m_landed = count;
    const int shown = shownCount();
    for (int index = 0; index < m_slots.size(); ++index) {
        // The cast holds because the constructor puts nothing but `RevealSlot` objects into the
        // list. The member is typed as `QWidget` since the slot class is local to this file.
        auto *slot = static_cast<RevealSlot *>(m_slots[index]);
        if (index < shown && !slot->isVisibleTo(this))
            slot->arrive(!m_static && index >= before);
        else if (index >= shown)
            slot->hide();
    }
    const bool scanning = CopilotDemoText::isScanning(shown);
    m_indicator->setMode(CopilotDemoText::indicator(scanning));
    m_status->setText(CopilotDemoText::status(scanning));
}

// ---- SampleChatDemo ----

SampleChatDemo::SampleChatDemo(ExampleSession &example, bool atRest, QWidget *parent)
    : SampleChatDemo(example, atRest, systemSleeper(), parent)
{ }

SampleChatDemo::SampleChatDemo(ExampleSession &example, bool atRest, Sleeper &sleeper, QWidget *parent)
    : QWidget(parent)
    , m_sleeper(sleeper)
    , m_static(CopilotDemoText::isStatic(atRest, tourMotion(), Motion::reduceMotion()))
    , m_question(wrapped(example.call().preparedExchange.question, Typo::onboardingBodyMedium, Theme::ink))
    , m_reading(new QWidget)
    , m_card(nullptr)
    , m_answer(wrapped(example.call().preparedExchange.answer, Typo::onboardingBody, Theme::ink))
    , m_source(wrapped(CopilotDemoText::sourceLine(example.call().preparedExchange.evidence), Typo::onboardingCaption,
          Theme::inkSecondary))
    , m_tasks(std::make_unique<TaskScope>())
{
    QVBoxLayout *column = copilotColumn(this);
    column->addWidget(new DemoHeader(CopilotDemoText::chatHeader.toString(), CopilotDemoText::example.toString()));
    column->addWidget(m_question);

    auto *card = new SampleCard(Theme::accent);
    card->rows()->addLayout(labelRow(CopilotDemoText::answerLabel, CopilotDemoText::answerDetail));
    card->rows()->addWidget(m_answer);
    card->rows()->addWidget(m_source);
    m_card = card;
    column->addWidget(card);

    auto *reading = new QHBoxLayout(m_reading);
    reading->setContentsMargins(0, 0, 0, 0);
    reading->setSpacing(Space::xs);
    reading->addWidget(new BreathingDots(Theme::accent), 0, Qt::AlignVCenter);
    reading->addWidget(caption(CopilotDemoText::reading, Theme::inkTertiary), 0, Qt::AlignVCenter);
    reading->addStretch(1);
    column->addWidget(m_reading);
    column->addStretch(1);

    // Just one of the two is visible at any time. They are neighbours in the column, so the answer
    // card takes the place of the reading row under the question.
    m_card->setVisible(m_static);
    m_reading->setVisible(!m_static);
    setAccessibleName(CopilotDemoText::chatAccessibleName.toString());
    makeInert(this);
}

SampleChatDemo::~SampleChatDemo() = default;

bool SampleChatDemo::isAnswerShown() const
{
    return m_static || m_answered;
}

bool SampleChatDemo::isRevealing() const
{
    return revealing(m_reveal);
}

void SampleChatDemo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once answered, the demo stays answered and later shows start nothing.
    if (m_static || m_reveal || m_tasks->isClosed() || m_answered)
        return;
    m_reveal = runSteps(*m_tasks, m_sleeper, { { CopilotDemoText::answerAfter, [this] { answer(); } } });
}

void SampleChatDemo::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // If the demo is hidden before the answer came, the wait is dropped and starts over in full at
    // the next show.
    if (!event->spontaneous() && m_reveal) {
        m_reveal->cancel();
        m_reveal.reset();
    }
}

void SampleChatDemo::answer()
{
    // Recorded first, so `isAnswerShown` is already true while the widgets change. The reading row
    // goes before the card appears, so the column does not have to fit both.
    m_answered = true;
    m_reading->hide();
    m_card->show();
    fadeIn(m_card);
}

// ---- SamplePastCallDemo ----

SamplePastCallDemo::SamplePastCallDemo(ExampleSession &example, QWidget *parent)
    : QWidget(parent)
{
    const TourSampleCall::PastCallCard &card = example.call().pastCallCard;
    m_title = new ClampedText(card.title, Typo::onboardingBodyMedium, Theme::ink, 2);
    m_meta = new ClampedText(card.meta, Typo::onboardingCaption, Theme::inkTertiary, 1);
    m_preview = new ClampedText(card.preview, Typo::onboardingCaption, Theme::inkSecondary, 2);

    QVBoxLayout *column = copilotColumn(this);
    column->addWidget(new DemoHeader(CopilotDemoText::pastCallsHeader.toString(), CopilotDemoText::example.toString()));

    auto *row = new OutlinedRow;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    line->setSpacing(Space::xs);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(pastCallLineGap);
    texts->addWidget(m_title);
    texts->addWidget(m_meta);
    texts->addWidget(m_preview);
    // The symbols are as high as a caption line, so they match the text beside them when the font
    // changes.
    const int captionHeight = QFontMetrics(Typo::font(Typo::onboardingCaption)).height();
    auto *context = new QHBoxLayout;
    context->setContentsMargins(0, 0, 0, 0);
    context->setSpacing(Space::xs);
    context->addWidget(new SymbolView(u"checkmark.circle.fill"_s, captionHeight, Theme::accent), 0, Qt::AlignVCenter);
    context->addWidget(caption(CopilotDemoText::inContext, Theme::accent), 0, Qt::AlignVCenter);
    context->addStretch(1);
    texts->addLayout(context);
    // The stretch gives the texts all the width the chevron leaves, and `ClampedText` wraps to
    // that width.
    line->addLayout(texts, 1);
    line->addWidget(new SymbolView(u"chevron.right"_s, captionHeight, Theme::inkTertiary), 0, Qt::AlignTop);
    column->addWidget(row);
    column->addStretch(1);

    setAccessibleName(CopilotDemoText::pastCallAccessibleName(card.title));
    makeInert(this);
}

SamplePastCallDemo::~SamplePastCallDemo() = default;

// ---- SampleDecisionDemo ----

SampleDecisionDemo::SampleDecisionDemo(ExampleSession &example, QWidget *parent)
    : QWidget(parent)
    , m_row(new OutlinedRow)
{
    const TourSampleCall::PreparedDecision &decision = example.call().preparedDecision;
    m_decision = new ThemedLabel(decision.text, Typo::onboardingBodyMedium, Theme::ink);
    m_decision->setElidesAtEnd(true);
    // Only the decision gives way when the row is short; the owner always shows whole.
    m_decision->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_owner = caption(CopilotDemoText::ownerLine(decision.owner), Theme::inkSecondary);
    m_owner->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_row);
    outer->addStretch(1);

    auto *line = new QHBoxLayout(m_row);
    line->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
    line->setSpacing(Space::s);
    line->addWidget(new AccentBar, 0, Qt::AlignVCenter);
    line->addWidget(new SectionLabel(CopilotDemoText::decisionLabel.toString()), 0, Qt::AlignVCenter);
    line->addWidget(caption(CopilotDemoText::example, Theme::inkMeta), 0, Qt::AlignVCenter);
    line->addWidget(m_decision, 1, Qt::AlignVCenter);
    line->addSpacerItem(new QSpacerItem(Space::s, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    line->addWidget(m_owner, 0, Qt::AlignVCenter);

    // Uses the full decision text, because the label itself may be elided.
    setAccessibleName(CopilotDemoText::decisionAccessibleName(decision.text));
    makeInert(this);
}

SampleDecisionDemo::~SampleDecisionDemo() = default;

} // namespace velmora

#include "moc_SampleCopilotDemos.cpp"
