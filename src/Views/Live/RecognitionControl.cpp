/*
 * Shows the current transcription engine on a summary button and opens a popup for changing it.
 * Clicks in the popup go to the engine facade as commands and do not touch the widgets; the
 * facade's properties then notify, and follow() reads the state again and updates the display. The
 * popup has one row per engine option, a hint, and two optional steps that raise or reduce local
 * recognition. Both widgets call follow() once at the end of construction, because their notifiers
 * report later changes but not the starting values.
 */
#include "RecognitionControl.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecognitionText.h"
#include "Views/ThemedWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Engine = EngineOption::Engine;

// The label font of the summary, the rows and the steps: the system font at 11, medium.
constexpr FontToken labelFont { 11, QFont::Medium };
constexpr double unavailableOpacity = 0.55;

// The radio mark of a route row: a ring, filled in the accent when it is the chosen route.
class SelectionMark final : public QWidget
{
public:
    static constexpr int side = 11;

    explicit SelectionMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(side, side);
    }

    void setSelected(bool selected)
    {
        // An unchanged state schedules no repaint, which matters because follow() sets this on all
        // rows after any change.
        if (m_selected == selected)
            return;
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = (m_selected ? Theme::accent : Theme::inkTertiary).resolve(this);
        // The ring is inset by half its 1.2 pen, so the stroke runs from 0 to 11 and is not
        // clipped at the widget's edge.
        painter.setPen(QPen(colour, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(0.6, 0.6, side - 1.2, side - 1.2));
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // The dot spans 3 to 8, 5 px across, leaving a gap of 1.8 to the inner edge of the
            // ring at 1.2.
            painter.drawEllipse(QRectF(3, 3, side - 6, side - 6));
        }
    }

private:
    bool m_selected = false;
};

// One route: a button drawn only by its label (the mark, the title and, when the route cannot be
// picked, its reason), dimmed and disabled then.
class RouteRow final : public QAbstractButton
{
public:
    // Builds the parts that stay the same for the row's lifetime; present() sets those that vary.
    // The labels must all exist before the loop that makes them transparent to the mouse, because
    // it covers just the children found at that moment.
    RouteRow(Engine engine, QWidget *parent)
        : QAbstractButton(parent)
        , m_mark(new SelectionMark(this))
        , m_reason(new ThemedLabel({}, Typo::caption, Theme::inkMeta, this))
        , m_dim(new QGraphicsOpacityEffect(this))
    {
        setObjectName(u"transcript.recognition.engine."_s + RecognitionText::rawValue(engine));
        const QString title = RecognitionText::rowTitle(engine);
        // Not painted, as paintEvent() draws no text; the title on screen is the ThemedLabel
        // below.
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::xxs, Space::xxs, Space::xxs, Space::xxs);
        row->setSpacing(Space::s);
        row->addWidget(m_mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(new ThemedLabel(title, labelFont, Theme::ink, this));
        m_reason->setWordWrap(true);
        texts->addWidget(m_reason);
        row->addLayout(texts, 1);
        // The labels only show: every press lands on the row.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_dim->setOpacity(1.0);
        // The effect applies to the whole row, mark and labels included, and is installed once;
        // present() changes its opacity.
        setGraphicsEffect(m_dim);
    }

    // Applies one option to the row and can be called any number of times. An unavailable route is
    // disabled, so it gives no clicks, and its reason appears under the title, in the tooltip and
    // in the accessible description.
    void present(const EngineOption &option, bool selected)
    {
        m_mark->setSelected(selected);
        m_reason->setText(option.unavailableReason);
        m_reason->setVisible(!option.available);
        setEnabled(option.available);
        m_dim->setOpacity(option.available ? 1.0 : unavailableOpacity);
        setToolTip(option.available ? RecognitionText::availableHelp(option.engine) : option.unavailableReason);
        setAccessibleDescription(option.available ? QString() : option.unavailableReason);
    }
    bool isSelected() const { return m_mark->isSelected(); }

protected:
    // The base class leaves painting to its subclasses; the child widgets paint themselves, so the
    // focus ring is all that is left to draw.
    void paintEvent(QPaintEvent *) override { paintFocusRing(this, 2); }

private:
    SelectionMark *m_mark;
    ThemedLabel *m_reason;
    QGraphicsOpacityEffect *m_dim;
};

} // namespace

// The popup

RecognitionPopup::RecognitionPopup(EngineFacade &engine, QWidget *parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
    , m_engine(engine)
    , m_rowsHolder(new QWidget(this))
    , m_hint(new ThemedLabel({}, Typo::caption, Theme::inkMeta, this))
{
    setObjectName(u"transcript.recognition.popup"_s);
    setAccessibleName(u"Transcription"_s);
    setFixedWidth(width);
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);

    // The rows have a holder of their own, so rebuildRows() can replace them without disturbing
    // the hint or the steps around them.
    auto *engines = new QVBoxLayout;
    engines->setSpacing(4);
    auto *rows = new QVBoxLayout(m_rowsHolder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    engines->addWidget(m_rowsHolder);
    m_hint->setWordWrap(true);
    engines->addWidget(m_hint);
    column->addLayout(engines);

    // Makes one step (divider, button, caution) inside a single block, so showStep() can show or
    // hide it as a whole. The step goes to the end of the column, so the order of the calls below
    // is the order on screen. Texts stay empty until showStep() fills them.
    const auto makeStep = [&](const QString &symbol, const QString &identifier, bool (EngineFacade::*command)()) {
        Step step;
        step.block = new QWidget(this);
        auto *layout = new QVBoxLayout(step.block);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Space::s);
        auto *divider = new Hairline(false, false, step.block);
        // An effect on the divider alone, so the button and caution in the same block keep full
        // strength.
        auto *half = new QGraphicsOpacityEffect(divider);
        half->setOpacity(0.5);
        divider->setGraphicsEffect(half);
        layout->addWidget(divider);
        step.button = new StyledButton(QuietButtonStyle { false }, {}, identifier, step.block);
        step.button->setLabelParts({ .leadingSymbol = symbol, .leadingSide = 11, .font = labelFont });
        // The command is a member pointer captured by value, because the click comes long after
        // makeStep has returned.
        connect(step.button, &QAbstractButton::clicked, &m_engine, [this, command] { (m_engine.*command)(); });
        layout->addWidget(step.button, 0, Qt::AlignLeft);
        step.caution = new ThemedLabel({}, Typo::caption, Theme::inkMeta, step.block);
        step.caution->setWordWrap(true);
        layout->addWidget(step.caution);
        column->addWidget(step.block);
        return step;
    };
    m_boost = makeStep(
        u"waveform.badge.magnifyingglass"_s, u"transcript.recognition.boost"_s, &EngineFacade::enhanceLocalRecognition);
    m_reduce = makeStep(
        u"waveform.badge.minus"_s, u"transcript.recognition.reduce"_s, &EngineFacade::reduceLocalRecognition);

    // Any of the five changes refreshes the whole popup, so no part needs an update path of its
    // own.
    m_notifiers << m_engine.bindableSelectedEngine().addNotifier([this] { follow(); })
                << m_engine.bindableEngineOptions().addNotifier([this] { follow(); })
                << m_engine.bindableEngineChangeHint().addNotifier([this] { follow(); })
                << m_engine.bindableLocalRecognitionUpgrade().addNotifier([this] { follow(); })
                << m_engine.bindableLocalRecognitionReduction().addNotifier([this] { follow(); });
    // Comes after both makeStep calls, because follow() uses m_boost and m_reduce.
    follow();
}

RecognitionPopup::~RecognitionPopup() = default;

// Replaces all rows. m_rows and m_rowEngines are filled together and stay parallel: row i stands
// for engine i.
void RecognitionPopup::rebuildRows(const QList<EngineOption> &options)
{
    // Deleting a row also takes it out of the holder's layout, so no empty places remain.
    qDeleteAll(m_rows);
    m_rows.clear();
    m_rowEngines.clear();
    for (const EngineOption &option : options) {
        auto *row = new RouteRow(option.engine, m_rowsHolder);
        const Engine engine = option.engine;
        connect(
            row, &QAbstractButton::clicked, &m_engine, [this, engine] { m_engine.selectTranscriptionEngine(engine); });
        m_rowsHolder->layout()->addWidget(row);
        m_rows.append(row);
        m_rowEngines.append(engine);
    }
}

// Brings the whole popup in line with the facade. The order matters: rows first match the options,
// then the texts and visibility are set, and the size is adjusted last.
void RecognitionPopup::follow()
{
    const QList<EngineOption> options = m_engine.engineOptions();
    // The comparison covers order as well as content: the same engines in another order give new
    // rows, while a change of availability or selection alone keeps the rows and their keyboard
    // focus.
    QList<Engine> engines;
    for (const EngineOption &option : options)
        engines.append(option.engine);
    // Rows are rebuilt only when the routes on offer change; otherwise they update in place.
    if (engines != m_rowEngines)
        rebuildRows(options);
    // Indexing m_rows by option is valid because the step above leaves one row per option, in the
    // same order.
    for (qsizetype i = 0; i < options.size(); ++i)
        static_cast<RouteRow *>(m_rows.at(i))
            ->present(options.at(i), options.at(i).engine == m_engine.selectedEngine());
    const QString hint = m_engine.engineChangeHint();
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
    showStep(m_boost, m_engine.localRecognitionUpgrade());
    showStep(m_reduce, m_engine.localRecognitionReduction());
    // Texts and visibility have just changed, so the layout is brought up to date before
    // adjustSize() relies on its size hint.
    if (layout())
        layout()->activate();
    // Placed inside another widget, the popup leaves its size to the surrounding layout.
    if (isWindow())
        adjustSize();
}

void RecognitionPopup::showStep(const Step &step, const LocalModelStep &offer)
{
    // Hiding the block takes the divider and caution with it. The texts below are set even when
    // the step is not offered.
    step.block->setVisible(offer.offered);
    const QString title = RecognitionText::stepTitle(offer.targetTitle);
    step.button->setText(title);
    step.button->setAccessibleName(title);
    step.button->setAccessibleDescription(offer.caution);
    step.button->setToolTip(offer.caution);
    // The label comes from setLabelParts() and the text, so the layout is told to ask for the
    // button's size again.
    step.button->updateGeometry();
    step.caution->setText(offer.caution);
}

// Picks the selected row if it can be used, or else the first enabled one. With A disabled, B
// enabled and C enabled and selected, the target is first B, then C; if C were disabled, it would
// stay B. With no enabled row the focus is left alone.
void RecognitionPopup::focusSelection()
{
    QAbstractButton *target = nullptr;
    for (QAbstractButton *row : m_rows) {
        if (!row->isEnabled())
            continue;
        // The first enabled row is taken as a fallback, and after that just a selected one
        // replaces it.
        if (!target || static_cast<RouteRow *>(row)->isSelected())
            target = row;
    }
    if (target)
        target->setFocus(Qt::PopupFocusReason);
}

void RecognitionPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface.resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    // A 1 px pen is centred on its line, so the half-pixel inset puts the border on the outermost
    // pixels: in a popup 200 wide the sides run along 0.5 and 199.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// The summary

RecognitionControl::RecognitionControl(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_engine(presentation.engine())
    , m_summary(new StyledButton(QuietButtonStyle { true }, {}, u"transcript.recognition.toggle"_s, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_summary);
    m_summary->setLabelParts({ .leadingSymbol = u"waveform"_s,
        .leadingSide = 10,
        .trailingSymbol = u"chevron.down"_s,
        .trailingSide = 8,
        .trailingColor = Theme::inkTertiary,
        .font = labelFont });
    connect(m_summary, &QAbstractButton::clicked, this, &RecognitionControl::open);
    // The title of the active local model matters here because the tooltip is built from it; the
    // text and accessible name depend on the engine alone.
    m_notifiers << m_engine.bindableSelectedEngine().addNotifier([this] { follow(); })
                << m_engine.bindableActiveLocalModelTitle().addNotifier([this] { follow(); });
    follow();
}

RecognitionControl::~RecognitionControl() = default;

void RecognitionControl::follow()
{
    const Engine engine = m_engine.selectedEngine();
    m_summary->setText(RecognitionText::summaryText(engine));
    m_summary->setAccessibleName(RecognitionText::summaryAccessibleName(engine));
    m_summary->setToolTip(RecognitionText::summaryHelp(engine, m_engine.activeLocalModelTitle()));
    m_summary->updateGeometry();
}

void RecognitionControl::open()
{
    // A click while a popup is present does not stack a second one.
    if (m_popup)
        return;
    auto *popup = new RecognitionPopup(m_engine, this);
    // Closing deletes the popup instead of hiding it, and its notifiers go with it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    m_popup = popup;
    // Hangs from the summary's bottom edge.
    popup->move(m_summary->mapToGlobal(QPoint(0, m_summary->height() + Space::xs)));
    popup->show();
    // Called after show(), so the focus goes to a row in a popup that is already visible.
    popup->focusSelection();
}

} // namespace velmora

#include "moc_RecognitionControl.cpp"
