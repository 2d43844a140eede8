/*
 * Builds a title strip from one horizontal row and, separately, a small label for a count. The
 * strip reads its options once, while it is constructed; later only the separator moves, on a
 * resize, because it lies outside the layout. The count label can change at any time through
 * setCount, which keeps the number, the text, the accessible name and the visibility in step.
 */
#include "Views/Live/PaneHeader.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Presentation/PaneHeaderText.h"
#include "Views/ThemedWidgets.h"
#include "Views/TintedViews.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int paneHeaderSpacing = 7;
constexpr int paneHeaderIconSide = 12;
constexpr double paneHeaderTitleSize = 9;
constexpr double paneHeaderTitleTracking = 0.9;
constexpr int paneHeaderCollapseSize = 20;
} // namespace

PaneHeader::PaneHeader(const QString &identifier, Options options, QWidget *parent)
    : QWidget(parent)
    , m_separator(new Hairline(false, false, this))
{
    setObjectName(identifier);
    setFixedHeight(stripHeight);
    auto *row = new QHBoxLayout(this);
    // The inset widens the left margin alone: a leadingInset of 60 gives 75 on the left and leaves
    // 15 on the right.
    row->setContentsMargins(horizontalPadding + options.leadingInset, 0, horizontalPadding, 0);
    row->setSpacing(paneHeaderSpacing);
    row->addWidget(new SymbolView(options.icon, paneHeaderIconSide, Theme::inkMeta, this), 0, Qt::AlignVCenter);

    QFont titleFont = systemFont(paneHeaderTitleSize, QFont::Medium);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, paneHeaderTitleTracking);
    auto *title = new TintedLabel(PaneHeaderText::shownTitle(options.title), titleFont, Theme::inkMeta, this);
    title->setObjectName(identifier + u".title"_s);
    // Its whole width, however long: never cut or wrapped.
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A layout squeezes even fixed items when short of room; a minimum the widget itself holds to
    // lets the title run on past its neighbours instead.
    title->setMinimumWidth(title->sizeHint().width());
    row->addWidget(title, 0, Qt::AlignVCenter);
    if (options.leading)
        row->addWidget(options.leading, 0, Qt::AlignVCenter);
    // Takes up the slack, which pushes the trailing slot and the collapse button to the far edge.
    // Space::s is only its preferred width; it may shrink to nothing when room is short.
    row->addSpacerItem(new QSpacerItem(Space::s, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (options.trailing)
        row->addWidget(options.trailing, 0, Qt::AlignVCenter);
    if (options.onCollapse) {
        auto *collapse = new StyledButton(IconButtonStyle { paneHeaderCollapseSize },
            PaneHeaderText::collapseAccessibleName(options.title), identifier + u".collapse"_s, this);
        collapse->setSymbol(u"chevron.forward.2"_s);
        collapse->setToolTip(PaneHeaderText::collapseToolTip(options.title, options.shortcut));
        // Moving the callback out is fine here because nothing below reads it again. With the
        // header as context, the connection ends when the header is destroyed.
        connect(collapse, &QAbstractButton::clicked, this, std::move(options.onCollapse));
        row->addWidget(collapse, 0, Qt::AlignVCenter);
        m_collapse = collapse;
    }
}

PaneHeader::~PaneHeader() = default;

void PaneHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Laid over the bottom edge rather than below it, so the strip stays 40 high.
    m_separator->setGeometry(0, height() - 1, width(), 1);
    // The separator is created before the row's widgets and so starts out beneath them in the
    // stacking order.
    m_separator->raise();
}

AssistantAnswerCount::AssistantAnswerCount(int count, QWidget *parent)
    : QWidget(parent)
    , m_label(new TintedLabel({}, systemFont(11, QFont::Normal, true), Theme::inkMeta, this))
{
    setObjectName(u"copilot.answerCount"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    setCount(count);
}

AssistantAnswerCount::~AssistantAnswerCount() = default;

void AssistantAnswerCount::setCount(int count)
{
    // The number is kept even when it has no text to show, so count() still answers for a hidden
    // label.
    m_count = count;
    const QString shown = PaneHeaderText::answerCount(count);
    m_label->setText(shown);
    setAccessibleName(shown);
    // Shown again only inside a parent: on its own it would open as a window.
    if (shown.isEmpty())
        hide();
    else if (parentWidget())
        show();
}

QString AssistantAnswerCount::text() const
{
    return m_label->text();
}

} // namespace velmora

#include "moc_PaneHeader.cpp"
