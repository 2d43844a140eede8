/*
 * Builds the rows that tell where an answer came from: the origin it was started from, with
 * details that unfold, and each source it read. Both views copy their snapshot and build their
 * widgets once in the constructor, taking wording and decisions about what exists from
 * WorkflowTrace. The origin view changes afterwards only through setExpanded(), which the toggle's
 * click also uses, and follow() then brings the widgets in line with m_expanded. The source view
 * has no state that changes; its one action hands the checked link to an opener.
 */
#include "Views/PromptActivityViews.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/WorkflowTraceRules.h"
#include "Views/ThemedWidgets.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken activityMedium { 11, QFont::Medium };

// Outside text on at most `lines` lines, selectable, never read as markup.
ThemedLabel *activityCappedText(const QString &text, int lines, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, Typo::caption, color, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The cap limits the height alone: with a line spacing of 14 px, three lines give 42 px. The
    // label still holds the whole string, so text() is not shortened.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines);
    return label;
}

ThemedLabel *activityLine(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setElidesAtEnd(true);
    // An ignored width hint stops a long header or provider name from widening the row. The label
    // takes the width the layout gives it and elides the rest, so it needs a stretch factor where
    // it shares a row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

ActivityToggle::ActivityToggle(const QString &identifier, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(identifier);
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key but not focused by a mouse click.
    setFocusPolicy(Qt::TabFocus);
}

ActivityToggle::~ActivityToggle() = default;

// Both size hints come from the row laid out inside the button. Before a layout is installed they
// are an invalid QSize, which Qt's layouts read as having no preference.
QSize ActivityToggle::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize();
}

QSize ActivityToggle::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize();
}

void ActivityToggle::paintEvent(QPaintEvent *)
{
    paintFocusRing(this, 1.5);
}

PromptActivityOriginView::PromptActivityOriginView(const PromptActivitySnapshot::Origin &origin, QWidget *parent)
    : QWidget(parent)
    , m_origin(origin)
{
    setObjectName(u"prompt.activity.origin"_s);
    setAccessibleName(WorkflowTrace::originHeader(origin));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    const QString header = WorkflowTrace::originHeader(origin);
    // The toggle exists only for an origin with detail, and m_toggle and m_chevron stay null
    // otherwise. originHasDetail() has to agree with originQuote() and evidenceLine() below: a
    // label made without a toggle would stay hidden, because setExpanded() does nothing then.
    if (WorkflowTrace::originHasDetail(origin)) {
        m_toggle = new ActivityToggle(QString(), this);
        auto *row = new QHBoxLayout(m_toggle);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        m_chevron = new SymbolView(u"chevron.right"_s, 9, Theme::inkSecondary, m_toggle);
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
        row->addWidget(activityLine(header, activityMedium, Theme::inkSecondary, m_toggle), 1, Qt::AlignVCenter);
        column->addWidget(m_toggle);
        // m_toggle is declared as a plain QWidget, so it is cast back to reach clicked(). That
        // holds because an ActivityToggle is the only thing assigned to it.
        connect(static_cast<QAbstractButton *>(m_toggle), &QAbstractButton::clicked, this,
            [this] { setExpanded(!m_expanded); });
    } else {
        column->addWidget(activityLine(header, activityMedium, Theme::inkSecondary, this));
    }
    if (const std::optional<QString> quote = WorkflowTrace::originQuote(origin)) {
        m_quote = activityCappedText(*quote, 2, Theme::inkTertiary, this);
        column->addWidget(m_quote);
    }
    if (const std::optional<QString> evidence = WorkflowTrace::evidenceLine(origin)) {
        m_evidence = new ThemedLabel(*evidence, Typo::caption, Theme::inkTertiary, this);
        m_evidence->setWordWrap(true);
        column->addWidget(m_evidence);
    }
    // Applies the collapsed state at once. Without it the quote and evidence would appear together
    // with the view, and the toggle would have no accessible name.
    follow();
}

PromptActivityOriginView::~PromptActivityOriginView() = default;

// Does nothing for an origin without a toggle, so isExpanded() stays false there, and nothing when
// the state is already the wanted one.
void PromptActivityOriginView::setExpanded(bool expanded)
{
    if (!m_toggle || expanded == m_expanded)
        return;
    m_expanded = expanded;
    follow();
}

// Derives everything visible from m_expanded. The toggle, quote and evidence can each be null,
// hence the separate checks; the chevron is created together with the toggle and needs none.
void PromptActivityOriginView::follow()
{
    if (m_toggle) {
        m_chevron->setSymbol(m_expanded ? u"chevron.down"_s : u"chevron.right"_s);
        m_toggle->setAccessibleName(WorkflowTrace::originToggleAccessibleName(m_expanded, m_origin));
    }
    if (m_quote)
        m_quote->setVisible(m_expanded);
    if (m_evidence)
        m_evidence->setVisible(m_expanded);
}

PromptActivitySourceView::PromptActivitySourceView(
    const PromptActivitySnapshot::Source &source, LinkOpener openLink, QWidget *parent)
    : QWidget(parent)
    , m_source(source)
{
    setAccessibleName(source.providerName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, Space::xs, 0, Space::xs);
    column->setSpacing(Space::xs);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(Space::s);
    heading->addWidget(activityLine(source.providerName, activityMedium, Theme::inkSecondary, this), 1);
    heading->addSpacing(Space::s);
    // The button is made only when sourceLink() yields a URL; otherwise a short text takes its
    // place, so the row never offers a press that leads nowhere.
    if (const std::optional<QUrl> link = WorkflowTrace::sourceLink(source.sourceURL)) {
        auto *open = new StyledButton(QuietButtonStyle {}, u"Open source"_s, QString(), this);
        open->setLabelParts({ .trailingSymbol = u"arrow.up.right"_s,
            .trailingSide = 9,
            .trailingColor = Theme::accentText,
            .font = Typo::caption,
            .spacing = Space::xs });
        open->setAccessibleName(WorkflowTrace::openSourceAccessibleName(source.providerName));
        // An empty std::function throws when called, so the desktop opener is filled in before the
        // connection copies it.
        if (!openLink)
            openLink = [](const QUrl &url) { QDesktopServices::openUrl(url); };
        // Captures by value, since the click comes long after the constructor's arguments are
        // gone. The URL passed on is the one sourceLink() returned, not the raw sourceURL.
        connect(open, &QAbstractButton::clicked, this, [openLink, url = *link] { openLink(url); });
        heading->addWidget(open);
    } else {
        heading->addWidget(new ThemedLabel(u"Source link unavailable"_s, Typo::caption, Theme::inkTertiary, this));
    }
    column->addLayout(heading);
    if (const std::optional<QString> preview = WorkflowTrace::previewText(source.excerpt))
        column->addWidget(activityCappedText(*preview, 3, Theme::inkSecondary, this));
    column->addWidget(
        new ThemedLabel(WorkflowTrace::checkedLine(source.retrievedAt), Typo::caption, Theme::inkTertiary, this));
}

PromptActivitySourceView::~PromptActivitySourceView() = default;

} // namespace velmora

#include "moc_PromptActivityViews.cpp"
