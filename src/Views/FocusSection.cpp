/*
 * Shows a section of action rows, meeting briefs, two banners and a fold of hidden meetings, and
 * keeps it in line with one FocusFacade. User actions go to the facade, its bindable properties
 * change, and their notifiers run refresh, which brings the whole section up to date. rebuildItems
 * matches entries to items by id, so a row survives an update with its hover state. A timer calls
 * the facade's tick while the section is on screen, or is hidden for lack of content inside a
 * visible parent; Show, Hide and parent changes keep that timer in step.
 */
#include "Views/FocusSection.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/FocusFacade.h"
#include "Presentation/FocusRules.h"
#include "Presentation/Presentation.h"
#include "Views/PreparedContextOfferBanner.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

namespace focussection {

DynamicColor toneColor(FocusRules::Tone tone)
{
    switch (tone) {
    case FocusRules::Tone::amber:
        return Theme::amber;
    case FocusRules::Tone::recordRed:
        return Theme::recordRed;
    case FocusRules::Tone::accent:
        return Theme::accent;
    case FocusRules::Tone::speakerThem:
        return Theme::speakerThem;
    case FocusRules::Tone::speakerYou:
        return Theme::speakerYou;
    case FocusRules::Tone::danger:
        return Theme::danger;
    }
    // Each named tone returns above; this covers a value cast from outside the enumeration, since
    // the function must return something.
    return Theme::amber;
}

// The token at a fraction of its own opacity, in both appearances.
DynamicColor faded(DynamicColor color, double opacity)
{
    // The factor scales what the token already has: an opacity of 0.8 faded by 0.5 ends at 0.4.
    color.light.opacity *= opacity;
    color.dark.opacity *= opacity;
    return color;
}

FontToken weighted(FontToken token, QFont::Weight weight)
{
    token.weight = weight;
    return token;
}

// A button drawn as its text alone (with a symbol before it when given), in a type and colour
// token: the plain style of the section's small actions.
class PlainTextButton final : public QAbstractButton
{
public:
    PlainTextButton(const QString &text, const FontToken &font, DynamicColor color, const QString &identifier,
        QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_font(font)
        , m_color(color)
    {
        setText(text);
        setObjectName(identifier);
        // Set once from the initial text. Code that changes the text later has to set the
        // accessible name too, as HiddenMeetingsDisclosure::setMeetings does.
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(Typo::font(font));
    }

    // A symbol `side` pixels high before the text.
    void setLeadingSymbol(const QString &symbol, int side)
    {
        m_symbol = symbol;
        m_side = side;
        // The symbol widens sizeHint, so the layout has to ask for the size again.
        updateGeometry();
        update();
    }

    // Text width, plus symbol and gap when there is a symbol, plus 2 for the 1-pixel margin that
    // paintEvent takes off each side. Text 40 wide and 12 high with an 8-pixel symbol gives 50 +
    // Space::xs by 14.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        int width = metrics.horizontalAdvance(text());
        if (!m_symbol.isEmpty())
            width += m_side + Space::xs;
        return { width + 2, std::max(metrics.height(), m_side) + 2 };
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_color.resolve(this);
        QRect area = rect().adjusted(1, 1, -1, -1);
        if (!m_symbol.isEmpty()) {
            // Centres the symbol in the height: an 8-pixel symbol in a 14-pixel area starts 3
            // pixels down.
            painter.drawPixmap(area.left(), area.top() + (area.height() - m_side) / 2,
                Icons::tinted(m_symbol, m_side, color, devicePixelRatioF()));
            area.setLeft(area.left() + m_side + Space::xs);
        }
        painter.setFont(font());
        painter.setPen(isDown() ? withOpacity(color, 0.6) : color);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
        if (hasFocus())
            paintFocusRing(this, 1.5);
    }

private:
    FontToken m_font;
    DynamicColor m_color;
    QString m_symbol;
    int m_side = 0;
};

// The small round dot before a brief line.
class BriefDot final : public QWidget
{
public:
    BriefDot(bool overdue, QWidget *parent)
        : QWidget(parent)
        , m_overdue(overdue)
    {
        setFixedSize(4, 9);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_overdue ? Theme::recordRed : Theme::inkTertiary).resolve(this));
        // The circle fills the lower part of the 4 by 9 widget, from 5 down to 9, which sets it
        // below the top edge where the layout aligns the dot, next to the first text line.
        painter.drawEllipse(QRectF(0, 5, 4, 4));
    }

private:
    bool m_overdue;
};

QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace focussection

using focussection::PlainTextButton;

// --- FocusRow -----------------------------------------------------------------------------------

FocusRow::FocusRow(const FocusItem &item, std::function<void()> onAct, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_onAct(std::move(onAct))
    , m_onDismiss(std::move(onDismiss))
    , m_hoverFade(new QVariantAnimation(this))
{
    setObjectName(u"focus.row"_s);
    setAttribute(Qt::WA_Hover);
    // The look is read once here. Symbols, cue, tooltip, cursor and focus policy stay as built, as
    // setItem does not touch them; rebuildItems therefore makes a new row when an item's kind or
    // meeting changes.
    const FocusRules::RowLook look = FocusRules::rowLook(item);
    if (look.tap == FocusRules::Tap::act) {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    row->setSpacing(Space::s);
    m_leading = new SymbolView(look.leadingSymbol, 11, focussection::toneColor(look.tone), 16, this);
    row->addWidget(m_leading, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new ThemedLabel(item.title, focussection::weighted(Typo::callout, QFont::Medium), Theme::ink, this);
    m_title->setElidesAtEnd(true);
    texts->addWidget(m_title);
    m_detail = new ThemedLabel(item.detail, Typo::caption, Theme::inkSecondary, this);
    m_detail->setWordWrap(true);
    // Room for two lines of the wrapped detail: with a line spacing of 15 the limit is 15 * 2 + 2
    // = 32 pixels. Further lines are cut off.
    m_detail->setMaximumHeight(QFontMetrics(Typo::font(Typo::caption)).lineSpacing() * 2 + 2);
    m_detail->setVisible(!item.detail.isEmpty());
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(Space::xs);

    if (look.trailingCue) {
        m_cue = new SymbolView(*look.trailingCue, 10, Theme::inkTertiary, this);
        row->addWidget(m_cue, 0, Qt::AlignVCenter);
    }
    // The button needs both a dismissal rule for the item and a callback; rebuildItems passes an
    // empty callback when there is no rule.
    if (const std::optional<FocusRules::Dismiss> dismiss = FocusRules::dismiss(item); dismiss && m_onDismiss) {
        m_dismiss = new StyledButton(IconButtonStyle { 16 }, dismiss->accessibleName, u"focus.row.dismiss"_s, this);
        m_dismiss->setSymbol(u"xmark"_s);
        m_dismiss->setToolTip(dismiss->help);
        // Fading by opacity instead of hiding keeps the button's place in the layout, so the title
        // does not change width as the pointer comes and goes.
        m_dismissOpacity = new QGraphicsOpacityEffect(m_dismiss);
        m_dismiss->setGraphicsEffect(m_dismissOpacity);
        connect(m_dismiss, &QAbstractButton::clicked, this, [this] { m_onDismiss(); });
        row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    }

    setToolTip(look.help);
    setAccessibleName(item.title);
    setAccessibleDescription(look.help);
    m_hoverFade->setDuration(Motion::quick.durationMs);
    m_hoverFade->setEasingCurve(Motion::quick.curve);
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { applyHoverProgress(value.toDouble()); });
    applyHoverProgress(0);
}

FocusRow::~FocusRow() = default;

// Refreshes the texts in place and leaves hover state and fade alone. The new item should be of
// the same kind and meeting as the old one, since the parts chosen in the constructor are not
// chosen again.
void FocusRow::setItem(const FocusItem &item)
{
    m_item = item;
    m_title->setText(item.title);
    m_detail->setText(item.detail);
    m_detail->setVisible(!item.detail.isEmpty());
    setAccessibleName(item.title);
    if (m_dismiss)
        if (const std::optional<FocusRules::Dismiss> dismiss = FocusRules::dismiss(item))
            m_dismiss->setAccessibleName(dismiss->accessibleName);
}

void FocusRow::setHovering(bool hovering, bool animate)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // Ends a fade still under way, so it cannot go on setting progress after the direct jump below
    // or mix with the new fade.
    m_hoverFade->stop();
    if (!animate || Motion::reduceMotion()) {
        applyHoverProgress(hovering ? 1 : 0);
        return;
    }
    // With a dismiss button the fade goes on from the opacity shown now: leaving when it has
    // reached 0.4 fades from 0.4 to 0, without a jump to 1 first.
    const double from = m_dismissOpacity ? m_dismissOpacity->opacity() : (hovering ? 0.0 : 1.0);
    m_hoverFade->setStartValue(from);
    m_hoverFade->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverFade->start();
}

void FocusRow::applyHoverProgress(double progress)
{
    if (m_cue) {
        const double rest = FocusRules::cueOpacity(false);
        const double full = FocusRules::cueOpacity(true);
        // Blends between the two cue opacities: were they 0.4 at rest and 1 on hover, progress 0.5
        // would give 0.4 + 0.6 * 0.5 = 0.7.
        m_cue->setColor(focussection::faded(Theme::inkTertiary, rest + (full - rest) * progress));
    }
    if (m_dismissOpacity)
        m_dismissOpacity->setOpacity(progress);
}

// Mouse and keyboard both end up here, so the test for a tap action sits in one place. It asks for
// the look of the current item, which setItem may have replaced since construction.
void FocusRow::activate()
{
    if (FocusRules::rowLook(m_item).tap == FocusRules::Tap::act && m_onAct)
        m_onAct();
}

void FocusRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the 1-pixel pen inside the widget, so the border is
    // not clipped at the edges.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.setBrush(Theme::surface.resolve(this));
    painter.drawPath(focussection::roundedPath(frame, Radius::s));
    // The kind's stripe over the leading edge.
    const QColor tone = focussection::toneColor(FocusRules::rowLook(m_item).tone).resolve(this);
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // Three pixels wide, with 6 left free above and below: a row 40 high gets a stripe 28 high. In
    // right-to-left layouts a row 300 wide starts it at 297. A row under 12 high gets height 0
    // instead of a negative one.
    const QRectF stripe(rightToLeft ? width() - 3 : 0, 6, 3, std::max(0, height() - 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone);
    painter.drawPath(focussection::roundedPath(stripe, 2));
    if (hasFocus())
        paintFocusRing(this, 1.5);
}

void FocusRow::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void FocusRow::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void FocusRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release inside the row, so pressing and then dragging off it cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(event);
}

void FocusRow::keyPressEvent(QKeyEvent *event)
{
    // The row is a plain QWidget, which has no key activation of its own. Returning without the
    // base call consumes the key, so it does not travel on to a parent.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- FocusBriefLines ----------------------------------------------------------------------------

FocusBriefLines::FocusBriefLines(const MeetingBrief &brief, QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(u"focus.brief"_s);
    m_column->setContentsMargins(Space::m, 0, Space::s, 2);
    m_column->setSpacing(6);
    setBrief(brief);
}

FocusBriefLines::~FocusBriefLines() = default;

void FocusBriefLines::setBrief(const MeetingBrief &brief)
{
    const QList<MeetingBrief::Line> lines = brief.focusLines();
    // The count test matters on the first call: with no lines, both lists are empty and equal, yet
    // the accessible name below still has to be set. Otherwise an unchanged list keeps its
    // widgets.
    if (lines == m_lines && m_column->count() > 0)
        return;
    m_lines = lines;
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MeetingBrief::Line &line : lines) {
        auto *entry = new QWidget(this);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        row->addWidget(new focussection::BriefDot(line.isOverdue, entry), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *text
            = new ThemedLabel(line.text, Typo::caption, line.isOverdue ? Theme::ink : Theme::inkSecondary, entry);
        text->setWordWrap(true);
        texts->addWidget(text);
        auto *origin = new ThemedLabel(FocusRules::briefLineOrigin(line), Typo::monoS, Theme::inkTertiary, entry);
        origin->setElidesAtEnd(true);
        texts->addWidget(origin);
        row->addLayout(texts, 1);
        m_column->addWidget(entry);
    }
    setAccessibleName(FocusRules::briefAccessibleLabel(lines));
}

// --- HiddenMeetingsDisclosure -------------------------------------------------------------------

HiddenMeetingsDisclosure::HiddenMeetingsDisclosure(
    std::function<void(const QString &)> onRestore, std::function<void()> onRestoreAll, QWidget *parent)
    : QWidget(parent)
    , m_onRestore(std::move(onRestore))
    , m_onRestoreAll(std::move(onRestoreAll))
{
    setObjectName(u"focus.hidden"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    auto *fold = new PlainTextButton(
        FocusRules::hiddenCountText(0), Typo::caption, Theme::inkTertiary, u"focus.hidden.toggle"_s, this);
    fold->setLeadingSymbol(u"chevron.right"_s, 8);
    connect(fold, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_fold = fold;
    column->addWidget(m_fold, 0, Qt::AlignLeft);
    m_list = new QWidget(this);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(Space::xs);
    column->addWidget(m_list);
    m_list->hide();
}

HiddenMeetingsDisclosure::~HiddenMeetingsDisclosure() = default;

void HiddenMeetingsDisclosure::setMeetings(const QList<UpcomingMeeting> &meetings)
{
    // An unchanged list keeps its rows. An empty one passes through, so the first call still
    // writes the text and name even when it brings no meetings.
    if (meetings == m_meetings && !m_meetings.isEmpty())
        return;
    m_meetings = meetings;
    const QString count = FocusRules::hiddenCountText(meetings.size());
    m_fold->setText(count);
    m_fold->setAccessibleName(count);
    m_fold->updateGeometry();
    rebuild();
}

void HiddenMeetingsDisclosure::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // The cast relies on the constructor, which stores a PlainTextButton in m_fold; put another
    // button type there and this line breaks.
    static_cast<PlainTextButton *>(m_fold)->setLeadingSymbol(expanded ? u"chevron.down"_s : u"chevron.right"_s, 8);
    m_list->setVisible(expanded);
}

// Empties the list and builds one row per meeting, then a last row for restoring all when the rule
// asks for it at this count. The fold state is left alone, so an open list stays open.
void HiddenMeetingsDisclosure::rebuild()
{
    auto *list = static_cast<QVBoxLayout *>(m_list->layout());
    while (QLayoutItem *item = list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const UpcomingMeeting &meeting : std::as_const(m_meetings)) {
        auto *entry = new QWidget(m_list);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(Space::m, 0, 0, 0);
        row->setSpacing(Space::xs);
        auto *title = new ThemedLabel(meeting.title, Typo::caption, Theme::inkSecondary, entry);
        title->setElidesAtEnd(true);
        row->addWidget(title, 1);
        row->addSpacing(Space::xs);
        auto *show = new PlainTextButton(u"Show"_s, focussection::weighted(Typo::caption, QFont::DemiBold),
            Theme::accentText, u"focus.hidden.show"_s, entry);
        // Each row's button shows the same word, so the title in the accessible name tells them
        // apart.
        show->setAccessibleName(u"Show "_s + meeting.title);
        // The id is copied into the lambda, because the loop's reference into m_meetings does not
        // outlast the next setMeetings.
        connect(show, &QAbstractButton::clicked, this, [this, id = meeting.id] { m_onRestore(id); });
        row->addWidget(show);
        list->addWidget(entry);
    }
    if (FocusRules::offersShowAll(m_meetings.size())) {
        auto *entry = new QWidget(m_list);
        auto *inset = new QHBoxLayout(entry);
        inset->setContentsMargins(Space::m, 0, 0, 0);
        auto *all
            = new PlainTextButton(u"Show all"_s, Typo::caption, Theme::inkTertiary, u"focus.hidden.showAll"_s, entry);
        connect(all, &QAbstractButton::clicked, this, [this] { m_onRestoreAll(); });
        inset->addWidget(all);
        inset->addStretch();
        list->addWidget(entry);
    }
}

// --- AppliedMeetingBanner -----------------------------------------------------------------------

AppliedMeetingBanner::AppliedMeetingBanner(
    const QString &fileName, std::function<void()> onUndo, std::function<void()> onKeep, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"focus.applied"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    column->setSpacing(Space::xs);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::xs);
    titleRow->addWidget(new SymbolView(u"calendar.badge.checkmark"_s, 10, Theme::accentText, this));
    m_title = new ThemedLabel(QString(), focussection::weighted(Typo::caption, QFont::Medium), Theme::ink, this);
    m_title->setElidesAtEnd(true);
    titleRow->addWidget(m_title, 1);
    column->addLayout(titleRow);

    column->addWidget(new ThemedLabel(u"Loaded into this call's context."_s, Typo::caption, Theme::inkSecondary, this));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Space::s);
    auto *undo = new PlainTextButton(u"Undo"_s, focussection::weighted(Typo::caption, QFont::DemiBold),
        Theme::accentText, u"focus.applied.undo"_s, this);
    // Both callbacks are called without a test, so the caller has to pass real functions; an empty
    // std::function would throw.
    connect(undo, &QAbstractButton::clicked, this, [onUndo = std::move(onUndo)] { onUndo(); });
    buttons->addWidget(undo);
    auto *keep = new PlainTextButton(u"Keep"_s, Typo::caption, Theme::inkTertiary, u"focus.applied.keep"_s, this);
    connect(keep, &QAbstractButton::clicked, this, [onKeep = std::move(onKeep)] { onKeep(); });
    buttons->addWidget(keep);
    buttons->addStretch();
    column->addLayout(buttons);
    setFileName(fileName);
}

AppliedMeetingBanner::~AppliedMeetingBanner() = default;

void AppliedMeetingBanner::setFileName(const QString &fileName)
{
    m_title->setText(FocusRules::appliedMeetingTitle(fileName));
    setAccessibleName(m_title->text());
}

QString AppliedMeetingBanner::shownTitle() const
{
    return m_title->text();
}

void AppliedMeetingBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(Theme::accent.resolve(this), 0.35), 1));
    painter.setBrush(Theme::accentTint.resolve(this));
    painter.drawPath(focussection::roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s));
}

// --- FocusSection -------------------------------------------------------------------------------

FocusSection::FocusSection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_focus(presentation.focus())
    , m_tick(new QTimer(this))
{
    setObjectName(u"focus"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(Space::s);
    header->addWidget(new SectionLabel(u"Focus"_s, m_header), 0, Qt::AlignVCenter);
    header->addStretch();
    m_count = new ThemedLabel(QString(), Typo::mono, Theme::inkTertiary, m_header);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    column->addWidget(m_header);

    m_applied = new AppliedMeetingBanner(
        QString(), [this] { m_focus.undoAppliedMeeting(); }, [this] { m_focus.keepAppliedMeeting(); }, this);
    column->addWidget(m_applied);
    m_offer = new PreparedContextOfferBanner(presentation, this);
    column->addWidget(m_offer);

    m_items = new QWidget(this);
    auto *items = new QVBoxLayout(m_items);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(Space::xs);
    column->addWidget(m_items);

    m_hidden = new HiddenMeetingsDisclosure(
        [this](const QString &id) { m_focus.restoreMeeting(id); }, [this] { m_focus.restoreAllMeetings(); }, this);
    column->addWidget(m_hidden);

    m_tick->setInterval(tickIntervalMs);
    connect(m_tick, &QTimer::timeout, &m_focus, &FocusFacade::tick);

    // Each notifier stops observing when it is destroyed, so the handles are kept in m_notifiers.
    // Any of the six changes runs the full refresh, which reads everything anew and does not
    // depend on the order in which they change.
    m_notifiers << m_focus.bindableItems().addNotifier([this] { refresh(); })
                << m_focus.bindableMeetingBriefs().addNotifier([this] { refresh(); })
                << m_focus.bindableHiddenMeetings().addNotifier([this] { refresh(); })
                << m_focus.bindableAppliedMeeting().addNotifier([this] { refresh(); })
                << m_focus.bindableOfferShown().addNotifier([this] { refresh(); })
                << m_focus.bindableShown().addNotifier([this] { refresh(); });
    // Notifiers report later changes alone, so the present state is read once here, after all
    // child widgets exist.
    refresh();
    // The parent was set inside QWidget's constructor, before this class's event override could
    // run, so no ParentChange reaches it for that parent.
    followParent();
}

FocusSection::~FocusSection() = default;

bool FocusSection::isTicking() const
{
    return m_tick->isActive();
}

// Lists the rows in display order by walking the layout; each entry widget holds its row as a
// direct child, next to an optional brief.
QList<FocusRow *> FocusSection::rows() const
{
    QList<FocusRow *> rows;
    auto *layout = m_items->layout();
    for (int index = 0; index < layout->count(); ++index)
        if (QWidget *entry = layout->itemAt(index)->widget())
            if (auto *row = entry->findChild<FocusRow *>(QString(), Qt::FindDirectChildrenOnly))
                rows.append(row);
    return rows;
}

void FocusSection::refresh()
{
    const QList<FocusItem> items = m_focus.items();
    const std::optional<QString> count = FocusRules::headerCount(items.size());
    m_count->setText(count.value_or(QString()));
    m_count->setVisible(count.has_value());

    const std::optional<AppliedMeeting> applied = m_focus.appliedMeeting();
    if (applied)
        m_applied->setFileName(applied->contextFileName);
    m_applied->setVisible(applied.has_value());
    m_offer->setVisible(m_focus.offerShown());

    rebuildItems();
    m_items->setVisible(!items.isEmpty());

    const QList<UpcomingMeeting> hidden = m_focus.hiddenMeetings();
    m_hidden->setMeetings(hidden);
    m_hidden->setVisible(!hidden.isEmpty());

    setVisible(m_focus.shown());
    // Comes after setVisible, since updateTicking reads the visibility just set.
    updateTicking();
}

void FocusSection::rebuildItems()
{
    auto *layout = static_cast<QVBoxLayout *>(m_items->layout());
    // Only the layout items go here. The entry widgets live on as children of m_items and are
    // still reachable through m_entries.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    QHash<QString, QWidget *> kept;
    const QList<FocusItem> items = m_focus.items();
    for (const FocusItem &item : items) {
        // take removes each reused entry from the old map, so what remains after the loop belongs
        // to items that are gone. From entries a, b, c and new items c, a, d, the loop reuses c
        // and a, builds d and leaves b. Ids are the keys and must differ within the list.
        QWidget *entry = m_entries.take(item.id);
        FocusRow *row = entry ? entry->findChild<FocusRow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        // A row keeps its hover while its item's times move on; another kind makes a new row.
        if (row && (row->item().kind != item.kind || row->item().meetingID != item.meetingID)) {
            delete entry;
            entry = nullptr;
            row = nullptr;
        }
        if (!entry) {
            entry = new QWidget(m_items);
            auto *stack = new QVBoxLayout(entry);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(Space::xs);
            std::function<void()> onDismiss;
            // Without a dismissal rule the callback stays empty, and FocusRow then builds no
            // dismiss button.
            if (FocusRules::dismiss(item))
                onDismiss = [this, entry] {
                    // Looks the row up at click time and passes the item it holds now, since
                    // setItem may have replaced the one it was built with.
                    if (auto *shown = entry->findChild<FocusRow *>(QString(), Qt::FindDirectChildrenOnly))
                        m_focus.dismiss(shown->item());
                };
            row = new FocusRow(
                item,
                [this, entry] {
                    if (auto *shown = entry->findChild<FocusRow *>(QString(), Qt::FindDirectChildrenOnly))
                        m_focus.act(shown->item());
                },
                onDismiss, entry);
            stack->addWidget(row);
        } else {
            row->setItem(item);
        }
        auto *brief = entry->findChild<FocusBriefLines *>(QString(), Qt::FindDirectChildrenOnly);
        const std::optional<MeetingBrief> shownBrief = m_focus.briefFor(item);
        // A brief without focus lines counts as no brief, so no empty block takes up spacing under
        // the row.
        if (shownBrief && !shownBrief->focusLines().isEmpty()) {
            if (brief)
                brief->setBrief(*shownBrief);
            else
                entry->layout()->addWidget(new FocusBriefLines(*shownBrief, entry));
        } else {
            delete brief;
        }
        // Adding entries in item order restores the order on screen, even for widgets that were
        // reused from another position.
        layout->addWidget(entry);
        kept.insert(item.id, entry);
    }
    qDeleteAll(m_entries);
    m_entries = kept;
}

bool FocusSection::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        updateTicking();
        break;
    case QEvent::ParentChange:
        followParent();
        break;
    default:
        break;
    }
    return handled;
}

// A section hidden for lack of content gets no Show or Hide of its own when its parent appears or
// goes, so the parent is watched. The event is passed on, not swallowed.
bool FocusSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedParent && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateTicking();
    return QWidget::eventFilter(watched, event);
}

void FocusSection::followParent()
{
    if (m_watchedParent == parentWidget())
        return;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = parentWidget();
    if (m_watchedParent)
        m_watchedParent->installEventFilter(this);
    updateTicking();
}

void FocusSection::updateTicking()
{
    // On screen: shown, or hidden only for lack of content while the screen around it shows, so
    // that a meeting coming within two hours appears in time.
    const bool onScreen = isVisible() || (m_watchedParent && m_watchedParent->isVisible() && !m_focus.shown());
    // start on a running timer would begin the interval again, and refresh comes through here on
    // every change, so frequent changes could keep putting the tick off. The timer is therefore
    // touched when its state has to change, and not otherwise.
    if (onScreen && !m_tick->isActive())
        m_tick->start();
    else if (!onScreen && m_tick->isActive())
        m_tick->stop();
}

} // namespace velmora

#include "moc_FocusSection.cpp"
