/*
 * Shows the agenda checklist as a column of clickable rows that mirrors AgendaFacade. A click only
 * asks the facade to toggle a topic; the changed checklist then comes back through a property
 * notifier to follow, which reuses, creates, orders and deletes rows and hands each its new data
 * through setRow. A row leaves its text to a child label and paints the marker itself in the
 * margin reserved beside it.
 */
#include "Views/Live/AgendaSection.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AgendaFacade.h"
#include "Views/TintedViews.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int agendaRowSpacing = 7;
// Every text starts at the same place whatever its marker.
constexpr int agendaMarkerFrame = 12;
// Opacity of a whole row, marker included, while the pointer is over it.
constexpr double agendaHoverOpacity = 0.85;

} // namespace

// MARK: A row

AgendaRow::AgendaRow(QWidget *parent)
    : QAbstractButton(parent)
    , m_text(new ThemedLabel({}, Typo::callout, Theme::inkSecondary, this))
    , m_dim(new QGraphicsOpacityEffect(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // Clicks anywhere on the row, the text included, belong to the button.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *line = new QHBoxLayout(this);
    // The left margin of 12 + 7 = 19 keeps the label clear of the marker column that paintEvent
    // draws into. The size hints add the same 19.
    line->setContentsMargins(agendaMarkerFrame + agendaRowSpacing, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(m_text, 1);
    m_dim->setOpacity(1);
    setGraphicsEffect(m_dim);
}

AgendaRow::~AgendaRow() = default;

// Called for new and reused rows alike, so it sets every property that depends on the state,
// including those that have to be undone when a topic is unticked.
void AgendaRow::setRow(const AgendaChecklist::Row &row)
{
    m_row = row;
    using State = AgendaChecklist::RowState;
    setObjectName(u"agenda.row."_s + QString::number(row.id));
    m_text->setText(row.text);
    m_text->setColor(row.state == State::covered ? Theme::inkTertiary
            : row.state == State::current        ? Theme::ink
                                                 : Theme::inkSecondary);
    // Starts from the plain token font each time, so a strike-out from an earlier covered state
    // does not linger.
    QFont font = Typo::font(Typo::callout);
    font.setStrikeOut(row.state == State::covered);
    m_text->setFont(font);
    setToolTip(row.toolTip());
    setAccessibleName(row.text);
    setAccessibleDescription(row.accessibilityValue());
    // New text may wrap to a different height, so the layout has to ask again. The update that
    // follows repaints the marker, which the label knows nothing about.
    updateGeometry();
    update();
}

QSize AgendaRow::sizeHint() const
{
    const QSize text = m_text->sizeHint();
    return { agendaMarkerFrame + agendaRowSpacing + text.width(), text.height() };
}

QSize AgendaRow::minimumSizeHint() const
{
    // Room for about four characters and one line, so a narrow column can squeeze the row and let
    // the text wrap. With an average character of 7 the width is 19 + 28 = 47.
    return { agendaMarkerFrame + agendaRowSpacing + m_text->fontMetrics().averageCharWidth() * 4,
        m_text->fontMetrics().height() };
}

int AgendaRow::heightForWidth(int width) const
{
    // The layout's answer already includes the 19 px margin, so the full row width is passed in.
    return layout()->totalHeightForWidth(width);
}

void AgendaRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    followHover();
}

void AgendaRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    followHover();
}

void AgendaRow::followHover()
{
    m_dim->setOpacity(m_hovering ? agendaHoverOpacity : 1.0);
}

void AgendaRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred on the first line of the text, so it sits on that line's baseline however many
    // lines follow.
    const QFontMetricsF metrics(m_text->font());
    // Half the x-height above the baseline is the middle of the lowercase letters. With the label
    // at y 0, an ascent of 12 and an x-height of 7, the centre lies at 12 - 3.5 = 8.5.
    const QPointF centre(agendaMarkerFrame / 2.0, m_text->y() + metrics.ascent() - metrics.xHeight() / 2);
    using State = AgendaChecklist::RowState;
    switch (m_row.state) {
    case State::covered: {
        constexpr int side = 10;
        // Rendered for the screen's pixel ratio, so the mark stays sharp on high-density displays.
        const QPixmap mark = Icons::tinted(u"checkmark", side, Theme::accent.resolve(this), devicePixelRatioF());
        painter.drawPixmap(QPointF(centre.x() - side / 2.0, centre.y() - side / 2.0), mark);
        break;
    }
    case State::current:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent.resolve(this));
        painter.drawEllipse(centre, 2.5, 2.5);
        break;
    case State::open: {
        QColor faded = Theme::inkTertiary.resolve(this);
        // Scales the token's own alpha instead of replacing it, so a colour at 0.6 becomes 0.3.
        faded.setAlphaF(faded.alphaF() * 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(faded);
        painter.drawEllipse(centre, 2.0, 2.0);
        break;
    }
    }
    // The row draws all of itself, so keyboard focus, reached with Tab, needs its own outline.
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

// MARK: The section

AgendaSection::AgendaSection(AgendaFacade &agenda, QWidget *parent)
    : QWidget(parent)
    , m_agenda(agenda)
    , m_count(new ThemedLabel({}, Typo::caption, Theme::inkMeta, this))
    , m_rows(new QVBoxLayout)
{
    setObjectName(u"agenda"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(Space::s);
    header->addWidget(new SectionLabel(u"Agenda"_s, this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_count->setObjectName(u"agenda.count"_s);
    m_count->setFont(systemFont(Typo::caption.size, Typo::caption.weight, true));
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    column->addLayout(header);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(agendaRowSpacing);
    column->addLayout(m_rows);
    // The handle is kept in a member because Qt removes the notifier when its handle is destroyed.
    m_notifiers << agenda.bindableChecklist().addNotifier([this] { follow(); });
    // Adding a notifier does not run it, so the first fill is done by hand.
    follow();
}

AgendaSection::~AgendaSection() = default;

QList<AgendaRow *> AgendaSection::rows() const
{
    QList<AgendaRow *> shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto *row = qobject_cast<AgendaRow *>(m_rows->itemAt(i)->widget()))
            shown.append(row);
    }
    return shown;
}

// Rebuilds the order from scratch on each change while keeping the widgets of topics that are
// still present.
void AgendaSection::follow()
{
    const AgendaChecklist checklist = m_agenda.checklist();
    QHash<int, AgendaRow *> kept;
    // Deleting a layout item does not delete its widget: the rows stay alive as children of the
    // section and remain reachable through m_rowsByID.
    while (QLayoutItem *item = m_rows->takeAt(0))
        delete item;
    for (const AgendaChecklist::Row &row : checklist.rows) {
        // take removes the entry, so whatever is left in m_rowsByID after the loop belongs to
        // topics that are gone. With rows 1, 2, 3 and a checklist of 2, 4, row 2 is reused, 4 is
        // created, and 1 and 3 are deleted.
        AgendaRow *shown = m_rowsByID.take(row.id);
        if (!shown) {
            shown = new AgendaRow(this);
            const int id = row.id;
            // Connected only on creation; connecting again on reuse would toggle the topic twice
            // per click. The id is captured by value because the loop's row does not outlive this
            // call.
            connect(shown, &QAbstractButton::clicked, &m_agenda, [this, id] { m_agenda.toggle(id); });
        }
        shown->setRow(row);
        m_rows->addWidget(shown);
        kept.insert(row.id, shown);
    }
    qDeleteAll(m_rowsByID);
    m_rowsByID = kept;
    m_count->setText(checklist.countText());
    setAccessibleName(checklist.accessibilityLabel());
    // Calls without an agenda show no trace of it.
    if (!checklist.isVisible()) {
        // Remembers that the section hid itself. Only then does a later non-empty checklist call
        // show, so a section hidden by its owner is not brought back, and a fresh one is not shown
        // ahead of its parent.
        m_hiddenWhileEmpty = true;
        hide();
    } else if (std::exchange(m_hiddenWhileEmpty, false)) {
        show();
    }
}

} // namespace velmora

#include "moc_AgendaSection.cpp"
