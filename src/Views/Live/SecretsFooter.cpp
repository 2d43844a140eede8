/*
 * Shows a bar with the number of removed secrets and, on request, a popup with the count for each
 * kind. Both read the same redaction facade but follow different properties, the bar its total and
 * the popup its breakdown, so an open popup keeps itself up to date. The bar makes the popup when
 * asked and holds only a guarded pointer to it, as the popup deletes itself on closing. When the
 * total no longer calls for a bar, the bar hides and closes the popup with it.
 */
#include "Views/Live/SecretsFooter.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/CallFooterRules.h"
#include "Presentation/RedactionFacade.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int secretsBarSpacing = 7;
constexpr int secretsBreakdownPadding = 12;
constexpr FontToken secretsBarFont { 11, QFont::Normal };
constexpr FontToken secretsHeadingFont { 10, QFont::Medium };
constexpr FontToken secretsLabelFont { 12, QFont::Normal };

} // namespace

// MARK: The breakdown

SecretsBreakdown::SecretsBreakdown(RedactionFacade &redactions, QWidget *parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
    , m_redactions(redactions)
    , m_rows(new QVBoxLayout)
{
    setObjectName(u"secrets.breakdown"_s);
    // Fixed before the first follow(), which works out the height for this width.
    setFixedWidth(popoverWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(
        secretsBreakdownPadding, secretsBreakdownPadding, secretsBreakdownPadding, secretsBreakdownPadding);
    column->setSpacing(6);
    auto *heading
        = new ThemedLabel(SecretsFooterText::breakdownHeading(), secretsHeadingFont, Theme::inkTertiary, this);
    // Letter spacing is added to a copy of the label's own font, which keeps the size and weight
    // of its token.
    QFont tracked = heading->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    heading->setFont(tracked);
    column->addWidget(heading);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    auto *note = new ThemedLabel(SecretsFooterText::breakdownNote(), Typo::caption, Theme::inkMeta, this);
    note->setObjectName(u"secrets.breakdown.note"_s);
    note->setWordWrap(true);
    note->setContentsMargins(0, 3, 0, 0);
    column->addWidget(note);
    // The notifier reports later changes only, so the follow() below does the first fill.
    m_notifiers << redactions.bindableBreakdown().addNotifier([this] { follow(); });
    follow();
}

SecretsBreakdown::~SecretsBreakdown() = default;

// Rebuilds the rows in the facade's order, without sorting or leaving out entries, then fits the
// popup's height to them.
void SecretsBreakdown::follow()
{
    // Items taken from the layout belong to this loop, and deleting an item leaves its widget
    // alive, so both are deleted. The rows have no click action that could be running, so they can
    // go at once.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QLayout *row = item->layout())
            while (QLayoutItem *child = row->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        delete item->widget();
        delete item;
    }
    for (const RedactionCount &entry : m_redactions.breakdown()) {
        auto *row = new QWidget(this);
        row->setObjectName(u"secrets.breakdown.row"_s);
        // Count and label are two widgets; the row joins them into one accessible name, such as "3
        // passwords" for a count of 3.
        row->setAccessibleName(QLocale().toString(entry.count) + u" "_s + entry.label);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Space::s);
        line->addWidget(new ThemedLabel(QLocale().toString(entry.count), Typo::mono, Theme::accentText, row));
        line->addWidget(new ThemedLabel(entry.label, secretsLabelFont, Theme::ink, row), 1);
        m_rows->addWidget(row);
    }
    // As tall as the wrapped note needs at the fixed width.
    layout()->activate();
    // The layout's answer for a width of 250, padding included, so the popup grows with each row
    // and each line the note wraps to.
    setFixedHeight(layout()->totalHeightForWidth(popoverWidth));
}

void SecretsBreakdown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    // Half a pixel in on each side, so the 1 pixel pen covers whole pixels: at a width of 250 the
    // lines are centred on 0.5 and 249.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// MARK: The bar

SecretsFooter::SecretsFooter(RedactionFacade &redactions, QWidget *parent)
    : QWidget(parent)
    , m_redactions(redactions)
    , m_line(new ThemedLabel({}, secretsBarFont, Theme::inkMeta, this))
    , m_seeThem(new StyledButton(QuietButtonStyle { true }, u"see them"_s, u"secrets.seeThem"_s, this))
{
    setObjectName(u"secrets.footer"_s);
    setFixedHeight(barHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Hairline(false, false, this));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(Space::xl, 0, Space::xl, 0);
    bar->setSpacing(secretsBarSpacing);
    bar->addWidget(new SymbolView(u"eye.slash"_s, 11, Theme::inkMeta, this), 0, Qt::AlignVCenter);
    m_line->setObjectName(u"secrets.line"_s);
    bar->addWidget(m_line, 0, Qt::AlignVCenter);
    // Tops up the bar's spacing of 7, so the text and the button stay at least Space::s apart when
    // the stretch has shrunk to nothing.
    bar->addSpacing(Space::s - secretsBarSpacing);
    bar->addStretch(1);
    m_seeThem->setAccessibleName(u"See what was removed"_s);
    connect(m_seeThem, &QAbstractButton::clicked, this, &SecretsFooter::showBreakdown);
    bar->addWidget(m_seeThem, 0, Qt::AlignVCenter);
    column->addLayout(bar, 1);
    m_notifiers << redactions.bindableTotal().addNotifier([this] { follow(); });
    follow();
}

SecretsFooter::~SecretsFooter() = default;

// Runs on each change of the total. The text is left as it was when the bar hides, since it is set
// again before the bar returns.
void SecretsFooter::follow()
{
    const qint64 total = m_redactions.total();
    if (!SecretsFooterText::isShown(total)) {
        // No bar, no hairline, no height; an open breakdown goes with it.
        m_hiddenWhileEmpty = true;
        hide();
        if (m_breakdown)
            m_breakdown->close();
        return;
    }
    m_line->setText(SecretsFooterText::line(total));
    setAccessibleName(SecretsFooterText::accessibleLabel(total));
    // Undoes only a hide() made above. Going from hidden to 3 shows the bar and clears the flag;
    // going from 3 to 4 changes the text alone, so a footer hidden by other code stays hidden.
    if (std::exchange(m_hiddenWhileEmpty, false))
        show();
}

void SecretsFooter::showBreakdown()
{
    if (m_breakdown)
        return;
    // The constructor has filled and sized the popup, so its width and height can be used below
    // before it is shown.
    auto *popup = new SecretsBreakdown(m_redactions, this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    m_breakdown = popup;
    // Under the bar, its top edge toward it; above it when the screen has no room below.
    const QPoint below = mapToGlobal(QPoint(width() - popup->width() - Space::xl, height()));
    QPoint at = below;
    if (const QScreen *screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        if (below.y() + popup->height() > room.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - popup->height());
        // Keeps the popup on the screen sideways; std::max keeps the bounds in order when the
        // screen is narrower than the popup.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popup->width())));
    }
    popup->move(at);
    popup->show();
}

} // namespace velmora

#include "moc_SecretsFooter.cpp"
