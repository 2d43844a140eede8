/*
 * Draws a prompt's token estimate as a compact summary (one line of text over a rail) and as a
 * fixed-width panel with one row for each part. Figures, wordings, tints and rail geometry come
 * from PromptBudget; the code here maps tints to theme colours, measures text and paints.
 * BudgetSummary passes each new estimate to its line and its rail, which both adapt to the width
 * they have when painted. PromptBudgetDetails reads its estimate once, in the constructor, so
 * showing other figures takes a new panel.
 */
#include "Views/PromptBudgetBar.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Views/ThemedWidgets.h"
#include "Views/TintedViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Spacing and chevron size go into both the measuring and the painting of the summary line, so
// each value is defined once for the two.
constexpr int summarySpacing = 5;
constexpr int chevronSide = 8;
constexpr int summaryRailHeight = 6;
constexpr int detailsRailHeight = 8;
constexpr int dotSide = 7;

// The switch has no default, so a compiler that checks enum switches can point out a tint added
// later without a colour. The danger case leaves the switch and shares the final return, which
// also covers a value outside the enum.
DynamicColor colorOf(PromptBudget::Tint tint)
{
    using PromptBudget::Tint;
    switch (tint) {
    case Tint::accent:
        return Theme::accent;
    case Tint::amber:
        return Theme::amber;
    case Tint::speakerYou:
        return Theme::speakerYou;
    case Tint::inkTertiary:
        return Theme::inkTertiary;
    case Tint::inkSecondary:
        return Theme::inkSecondary;
    case Tint::hairlineStrong:
        return Theme::hairlineStrong;
    case Tint::accentText:
        return Theme::accentText;
    case Tint::danger:
        break;
    }
    return Theme::danger;
}

QFont totalFont()
{
    return systemFont(Typo::caption.size, QFont::DemiBold, true);
}

QFont statusFont()
{
    return systemFont(Typo::caption.size, Typo::caption.weight, true);
}

class Dot final : public QWidget
{
public:
    Dot(DynamicColor color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(dotSide, dotSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color.resolve(this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    DynamicColor m_color;
};

} // namespace

// --- Rail ---

InputBudgetRail::InputBudgetRail(const TokenEstimate &estimate, QWidget *parent)
    : QWidget(parent)
    , m_estimate(estimate)
{
    // The rail reports no height of its own, so whoever places it sets one: summaryRailHeight in
    // the summary, detailsRailHeight in the panel.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

InputBudgetRail::~InputBudgetRail() = default;

void InputBudgetRail::setEstimate(const TokenEstimate &estimate)
{
    m_estimate = estimate;
    update();
}

// Paints in layers: the sunken track, the segments, then the mark, which comes last so that no
// segment covers it. The geometry is computed from the current width on each paint, so a resize
// needs no extra handling.
void InputBudgetRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath capsule;
    // A radius of half the height makes the ends full half circles, 4 px for the 8 px rail.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The segments are plain rectangles; this clip is what rounds the first and last of them to
    // the capsule's ends.
    painter.setClipPath(capsule);
    painter.fillPath(capsule, Theme::surfaceSunken.resolve(this));
    const PromptBudget::RailGeometry geometry = PromptBudget::railGeometry(m_estimate, bounds.width());
    for (const PromptBudget::RailSegment &segment : geometry.segments)
        painter.fillRect(QRectF(segment.x, 0, segment.width, bounds.height()), colorOf(segment.tint).resolve(this));
    painter.fillRect(QRectF(geometry.markX, 0, 1, bounds.height()), colorOf(geometry.markTint).resolve(this));
}

// --- Summary ---

// The first of the summary's wordings that fits the width, drawn as one line.
class BudgetSummary::Line final : public QWidget
{
public:
    explicit Line(const TokenEstimate &estimate, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Fills m_rows before a layout can ask for sizeHint(), which reads the first row.
        setEstimate(estimate);
    }

    void setEstimate(const TokenEstimate &estimate)
    {
        m_rows = PromptBudget::summaryRows(estimate);
        m_statusTint = PromptBudget::statusTint(estimate.totalTokens());
        // The preferred width is that of the first wording, so new texts have to reach the layout
        // as well as the screen.
        updateGeometry();
        update();
    }

    // Tries the wordings in the order summaryRows() gives them and falls back to the last, even if
    // that one is too wide. With rows 180, 120 and 60 px wide, a width of 130 picks the second and
    // a width of 50 the third. The list must not be empty, as last() and first() need an element.
    // The reference points into m_rows, so it must not be kept across setEstimate().
    const PromptBudget::SummaryRow &shown() const
    {
        for (const PromptBudget::SummaryRow &row : m_rows)
            if (widthOf(row) <= width())
                return row;
        return m_rows.last();
    }

    QSize sizeHint() const override { return { widthOf(m_rows.first()), lineHeight() }; }
    // A minimum width of 0 lets the layout squeeze the line below its preferred width, which is
    // when the later wordings come into use.
    QSize minimumSizeHint() const override { return { 0, lineHeight() }; }

protected:
    // Lays the parts out from the left with x as the running position. A total 60 px wide and a
    // status 40 px wide put the status at 65 and the chevron at 110, ending at 118, the same sum
    // widthOf() gives.
    void paintEvent(QPaintEvent *) override
    {
        const PromptBudget::SummaryRow &row = shown();
        QPainter painter(this);
        const int middle = height() / 2;
        const QFontMetrics totalMetrics(totalFont());
        const QFontMetrics statusMetrics(statusFont());
        int x = 0;
        painter.setFont(totalFont());
        painter.setPen(Theme::inkSecondary.resolve(this));
        painter.drawText(QRect(x, 0, totalMetrics.horizontalAdvance(row.total), height()), Qt::AlignVCenter, row.total);
        x += totalMetrics.horizontalAdvance(row.total) + summarySpacing;
        painter.setFont(statusFont());
        painter.setPen(colorOf(m_statusTint).resolve(this));
        painter.drawText(
            QRect(x, 0, statusMetrics.horizontalAdvance(row.status), height()), Qt::AlignVCenter, row.status);
        x += statusMetrics.horizontalAdvance(row.status) + summarySpacing;
        painter.drawPixmap(x, middle - chevronSide / 2,
            Icons::tinted(u"chevron.down"_s, chevronSide, Theme::inkTertiary.resolve(this), devicePixelRatioF()));
    }

private:
    // Has to add up the same fonts, gaps and chevron that paintEvent() draws. If the two drift
    // apart, shown() may choose a wording whose end is cut off, or pass over one that fits.
    static int widthOf(const PromptBudget::SummaryRow &row)
    {
        return QFontMetrics(totalFont()).horizontalAdvance(row.total) + summarySpacing
            + QFontMetrics(statusFont()).horizontalAdvance(row.status) + summarySpacing + chevronSide;
    }
    static int lineHeight() { return std::max(QFontMetrics(totalFont()).height(), chevronSide); }

    QList<PromptBudget::SummaryRow> m_rows;
    PromptBudget::Tint m_statusTint = PromptBudget::Tint::accentText;
};

BudgetSummary::BudgetSummary(const TokenEstimate &estimate, QWidget *parent)
    : QWidget(parent)
    , m_line(new Line(estimate, this))
    , m_rail(new InputBudgetRail(estimate, this))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(m_line);
    m_rail->setFixedHeight(summaryRailHeight);
    stack->addWidget(m_rail);
}

BudgetSummary::~BudgetSummary() = default;

// Both children keep their own copy of what they need, so both must be updated or the text and the
// rail would show different estimates.
void BudgetSummary::setEstimate(const TokenEstimate &estimate)
{
    m_line->setEstimate(estimate);
    m_rail->setEstimate(estimate);
}

BudgetSummary::TotalStyle BudgetSummary::shownStyle() const
{
    return m_line->shown().style;
}

// The answer depends on the line's present width as well as on the estimate, so it can change
// after a resize.
QString BudgetSummary::shownText() const
{
    const PromptBudget::SummaryRow &row = m_line->shown();
    return row.total + u' ' + row.status;
}

// --- Breakdown ---

BreakdownRow::BreakdownRow(const PromptBudget::BreakdownLine &line, QWidget *parent)
    : QWidget(parent)
    , m_line(line)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    // The dot's tint is chosen from the whole line, while the label and token count go by its
    // excluded flag alone, so the dot can differ in colour from the text beside it.
    row->addWidget(new Dot(colorOf(PromptBudget::dotTint(line)), this), 0, Qt::AlignVCenter);
    // Created without a parent: the layout is already installed on this row, so addWidget() makes
    // the row the owner.
    auto *name = new ThemedLabel(
        line.label, FontToken { Typo::caption.size, QFont::Medium }, colorOf(PromptBudget::labelTint(line.excluded)));
    row->addWidget(name, 0, Qt::AlignVCenter);
    if (line.detail)
        row->addWidget(new ThemedLabel(PromptBudget::detailText(*line.detail), Typo::caption, Theme::inkTertiary), 0,
            Qt::AlignVCenter);
    // Pushes the token count to the right edge, so the counts line up from row to row whatever the
    // label lengths.
    row->addStretch(1);
    m_tokens = new ThemedLabel(PromptBudget::tokenText(line.tokens, line.excluded), Typo::mono,
        colorOf(PromptBudget::labelTint(line.excluded)));
    row->addWidget(m_tokens, 0, Qt::AlignVCenter);
}

BreakdownRow::~BreakdownRow() = default;

QString BreakdownRow::tokenText() const
{
    return m_tokens->text();
}

// --- Details ---

PromptBudgetDetails::PromptBudgetDetails(
    const TokenEstimate &estimate, qint64 connectedAppsTokenPotential, bool connectedAppsEnabled, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(panelWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    stack->setSpacing(Space::m);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(Space::xs);
    // The heading layout has no widget yet, so its labels get their parent, and with it their
    // owner, when addLayout() adds the heading to the stack.
    heading->addWidget(new ThemedLabel(PromptBudget::detailsHeading(), Typo::bodyStrong, Theme::inkSecondary));
    auto *total
        = new ThemedLabel(PromptBudget::detailsTotalText(estimate.totalTokens()), Typo::caption, Theme::inkTertiary);
    // Replaces the font the caption token gave the label with the one statusFont() builds for the
    // summary.
    total->setFont(systemFont(Typo::caption.size, Typo::caption.weight, true));
    heading->addWidget(total);
    stack->addLayout(heading);

    auto *rail = new InputBudgetRail(estimate, this);
    rail->setFixedHeight(detailsRailHeight);
    stack->addWidget(rail);

    auto *rows = new QVBoxLayout;
    rows->setSpacing(Space::s);
    // Each row gets the panel as its parent, which is how rows() finds it later.
    for (const PromptBudget::BreakdownLine &line :
        PromptBudget::breakdown(estimate, connectedAppsTokenPotential, connectedAppsEnabled))
        rows->addWidget(new BreakdownRow(line, this));
    stack->addLayout(rows);

    auto *note = new ThemedLabel(PromptBudget::detailsNote(), Typo::caption, Theme::inkTertiary);
    // The panel's width is fixed, so a long note has to wrap and grow in height.
    note->setWordWrap(true);
    stack->addWidget(note);
}

PromptBudgetDetails::~PromptBudgetDetails() = default;

// Searches the child widgets on each call instead of keeping a list. Children are found in the
// order they were created, which here is the order of the breakdown lines.
QList<BreakdownRow *> PromptBudgetDetails::rows() const
{
    return findChildren<BreakdownRow *>();
}

} // namespace velmora

#include "moc_PromptBudgetBar.cpp"
