/*
 * Lays out the screen of connectable apps: a grid of server cards ending in a tile for adding
 * another one, a summary line and two explainer columns. `AppsScreenBody` follows the facade's
 * changed signal and matches cards to servers by id, so a card widget lives on while its server is
 * offered. Cards send connect and disconnect commands to the same facade and wait for the next
 * change to show the result. Card and add tile share their painting, and the grid computes
 * measuring and placing in one routine so the two agree. Sheets are opened without blocking and
 * delete themselves when finished.
 */
#include "Views/Live/AppsScreenBody.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AppsFacade.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/GoogleAnalyticsReportSheet.h"
#include "Views/MCPAppsSection.h"
#include "Views/Recap/RecapSection.h"
#include "Views/ThemedWidgets.h"

#include <QDialog>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace appsScreen {

// Used as the narrowest width at which a further column is added and as the preferred width of the
// grid and the add tile.
constexpr int minimumColumnWidth = 240;
constexpr int gridSpacing = 12;
constexpr int tileMinimumHeight = 92;
constexpr int screenPadding = 22;
constexpr int explainerSpacing = 20;
constexpr FontToken titleFont { 13, QFont::DemiBold };
constexpr FontToken stateFont { 9.5, QFont::Normal };

// The tile shape of the cards and the add tile, stroked on its inside.
void paintTile(QWidget *tile, DynamicColor stroke, double strokeOpacity, bool dashed)
{
    QPainter painter(tile);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the whole stroke inside
    // the widget.
    const QRectF frame = QRectF(tile->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, Radius::m, Radius::m);
    painter.fillPath(path, Theme::surface.resolve(tile));
    QColor line = stroke.resolve(tile);
    // The stroke's opacity multiplies the alpha the theme colour already has: 0.8 at an opacity of
    // 0.35 gives 0.28.
    line.setAlphaF(line.alphaF() * strokeOpacity);
    QPen pen(line, 1);
    if (dashed)
        pen.setDashPattern({ 4, 3 });
    painter.setPen(pen);
    painter.drawPath(path);
}

} // namespace appsScreen

// As many columns of at least 240 px as fit the width, all of one width; each row as tall as its
// tallest cell, every cell taking the full height of its row.
class AdaptiveCardGrid final : public QLayout
{
public:
    explicit AdaptiveCardGrid(QWidget *parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns the items, not the widgets in them; those belong to their parent widget.
    ~AdaptiveCardGrid() override { qDeleteAll(m_items); }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index out of range, which is how `QLayout` callers recognise the
    // end of the items.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // The caller owns the item it gets back; an index out of range gives null and changes
        // nothing.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same arithmetic that setGeometry() applies, so the height promised is the
    // height used.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        return { appsScreen::minimumColumnWidth, heightForWidth(appsScreen::minimumColumnWidth) };
    }
    // Only the width has a floor here; the height for a given width comes from heightForWidth().
    QSize minimumSize() const override { return { appsScreen::minimumColumnWidth, 0 }; }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    // Puts the widgets in this order, the ones not listed dropped from the layout.
    void setOrder(const QList<QWidget *> &widgets)
    {
        // Deletes the layout items only. The widgets stay alive under their parent, so a card can
        // be put straight back in a new place.
        while (!m_items.isEmpty())
            delete m_items.takeLast();
        for (QWidget *widget : widgets)
            addWidget(widget);
        // addItem() only appends to the list, so the cached geometry has to be dropped here to get
        // the new order laid out.
        invalidate();
    }

private:
    // Fills rows from left to right and returns the height they need. With apply false no widget
    // is touched. An empty grid gives 0.
    int arrange(const QRect &rect, bool apply) const
    {
        const int spacing = appsScreen::gridSpacing;
        const int width = std::max(rect.width(), 1);
        // One spacing is added to the width because n columns have only n - 1 gaps. At 744 px, 756
        // / 252 gives 3 columns of 240; at 743 the division gives 2 columns of 365. At 200 it
        // gives 0, which is raised to one column of 200, narrower than the usual minimum.
        const int columns = std::max(1, (width + spacing) / (appsScreen::minimumColumnWidth + spacing));
        const int columnWidth = std::max(1, (width - spacing * (columns - 1)) / columns);
        int y = rect.y();
        for (qsizetype start = 0; start < m_items.size(); start += columns) {
            const qsizetype end = std::min(m_items.size(), start + columns);
            int rowHeight = 0;
            for (qsizetype index = start; index < end; ++index) {
                const QLayoutItem *item = m_items.at(index);
                const int height
                    = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
                // Every cell in the row is considered before any is placed, since all of them get
                // the height of the tallest. An item's own minimum height counts too, so a card
                // with little text keeps its tile height.
                rowHeight = std::max({ rowHeight, height, item->minimumSize().height() });
            }
            if (apply) {
                for (qsizetype index = start; index < end; ++index) {
                    const int x = rect.x() + int(index - start) * (columnWidth + spacing);
                    m_items.at(index)->setGeometry(QRect(x, y, columnWidth, rowHeight));
                }
            }
            // The gap is added between rows only, not after the last one.
            y += rowHeight + (end < m_items.size() ? spacing : 0);
        }
        return y - rect.y();
    }

    QList<QLayoutItem *> m_items;
};

// --- ServerCard -----------------------------------------------------------------------------------

ServerCard::ServerCard(AppsFacade &apps, const AppsPresentation::Card &card, QWidget *parent)
    : QWidget(parent)
    , m_apps(apps)
    , m_symbol(new SymbolView(card.symbol, 13, Theme::inkMeta, 16, this))
    , m_name(new ThemedLabel(card.name, appsScreen::titleFont, Theme::ink, this))
    , m_state(new ThemedLabel(QString(), appsScreen::stateFont, Theme::inkMeta, this))
    , m_capability(new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, this))
    , m_verified(new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, this))
    , m_action(new StyledButton(QuietButtonStyle { true }, u"Connect"_s, QString(), this))
    , m_reportSettings(new StyledButton(
          QuietButtonStyle { false }, u"Report settings"_s, u"apps.card."_s + card.id + u".report-settings"_s, this))
    , m_progress(new ActivitySpinner(11, Theme::inkMeta, this))
{
    // Set first, because the names of the labels below and of the action button are built from
    // objectName(). The id is fixed for the life of the widget; setCard() does not rename the
    // card.
    setObjectName(u"apps.card."_s + card.id);
    setMinimumHeight(appsScreen::tileMinimumHeight);
    setFocusPolicy(Qt::NoFocus);
    m_name->setElidesAtEnd(true);
    m_state->setObjectName(objectName() + u".state"_s);
    m_capability->setObjectName(objectName() + u".capability"_s);
    m_verified->setObjectName(objectName() + u".verified"_s);
    m_verified->setWordWrap(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(m_symbol);
    header->addWidget(m_name, 1);
    header->addWidget(m_state);
    column->addLayout(header);
    column->addWidget(m_capability);
    column->addWidget(m_verified);
    column->addStretch(1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_progress);
    actions->addWidget(m_reportSettings);
    actions->addWidget(m_action);
    column->addLayout(actions);

    // Reads m_card at the moment of the click, so a card that has been updated since acts on its
    // present state. While an action is in progress a click sends nothing; whatever is neither
    // that nor disconnect connects.
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        if (m_card.action == AppsPresentation::CardAction::disconnect)
            m_apps.disconnectServer(m_card.id);
        else if (m_card.action != AppsPresentation::CardAction::progress)
            m_apps.connectServer(m_card.id);
    });
    connect(m_reportSettings, &QAbstractButton::clicked, this, &ServerCard::openReportSettings);
    // The labels were created empty, so this first call fills them and decides which parts are
    // visible.
    setCard(card);
}

ServerCard::~ServerCard() = default;

// Replaces everything the card shows. The new data must be for the same server, as the object
// names and the id of the report button keep the first one; follow() sees to that by looking views
// up by id.
void ServerCard::setCard(const AppsPresentation::Card &card)
{
    m_card = card;
    m_symbol->setSymbol(card.symbol, card.connected ? Theme::accent : Theme::inkMeta);
    m_name->setText(card.name);
    m_state->setText(card.stateWord);
    m_state->setColor(card.connected ? Theme::accentText : Theme::inkMeta);
    // An absent line is hidden as well as emptied, so it takes no room in the column.
    m_capability->setText(card.capabilityLine.value_or(QString()));
    m_capability->setVisible(card.capabilityLine.has_value());
    m_verified->setText(card.verifiedRead.value_or(QString()));
    m_verified->setVisible(card.verifiedRead.has_value());
    const bool busy = card.action == AppsPresentation::CardAction::progress;
    m_progress->setVisible(busy);
    m_action->setVisible(!busy);
    m_reportSettings->setVisible(card.reportSettings);
    // While busy the spinner takes the button's place, and the hidden button keeps its former text
    // and name until the next state arrives.
    if (!busy) {
        const bool prominent = card.action != AppsPresentation::CardAction::disconnect;
        m_action->setButtonStyle(QuietButtonStyle { prominent });
        m_action->setText(card.actionTitle);
        m_action->setAccessibleName(card.actionTitle + u" "_s + card.name);
        // The name follows the action, so the same button is found as .connect or .disconnect
        // depending on what a click would do.
        m_action->setObjectName(objectName() + (prominent ? u".connect"_s : u".disconnect"_s));
    }
    setAccessibleName(card.accessibleName);
    // The border depends on m_card.connected, which paintEvent reads; the card has to repaint even
    // if no label changed.
    update();
}

// Opens the sheet for the call id the facade returns. Without an id, or while m_reportSheet is
// set, no sheet is made.
void ServerCard::openReportSettings()
{
    const std::optional<QString> callID = m_apps.beginReportSettings(m_card.id);
    if (!callID || m_reportSheet)
        return;
    // The parent is the window, not the card: AppsScreenBody::follow() may delete this card while
    // the sheet is open, and the sheet would go with it.
    auto *sheet = new GoogleAnalyticsReportSheet(m_apps, m_card.id, *callID, window());
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_reportSheet = sheet;
    // open() returns at once, so the sheet has to clean up after itself through the finished
    // connection above.
    sheet->open();
}

void ServerCard::paintEvent(QPaintEvent *)
{
    if (m_card.connected)
        appsScreen::paintTile(this, Theme::accent, 0.35, false);
    else
        appsScreen::paintTile(this, Theme::hairline, 1.0, false);
}

// --- AddAppTile -----------------------------------------------------------------------------------

AddAppTile::AddAppTile(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"apps.screen.add"_s);
    setAccessibleName(u"Add another app"_s);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(appsScreen::tileMinimumHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setSpacing(7);
    auto *plus = new SymbolView(u"plus"_s, 13, Theme::accent, 16, this);
    auto *title = new ThemedLabel(u"Something else"_s, appsScreen::titleFont, Theme::ink, this);
    header->addWidget(plus);
    header->addWidget(title, 1);
    column->addLayout(header);
    auto *caption = new ThemedLabel(u"Any MCP server. Read tools are offered."_s, Typo::caption, Theme::inkMeta, this);
    caption->setWordWrap(true);
    column->addWidget(caption);
    column->addStretch(1);
    // The whole tile takes the click.
    for (QWidget *child :
        { static_cast<QWidget *>(plus), static_cast<QWidget *>(title), static_cast<QWidget *>(caption) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

AddAppTile::~AddAppTile() = default;

// The height is worked out for the narrowest column, where the caption wraps the most.
QSize AddAppTile::sizeHint() const
{
    return { appsScreen::minimumColumnWidth, heightForWidth(appsScreen::minimumColumnWidth) };
}

// The wrapped caption may need more than the minimum height; a wide tile falls back to 92.
int AddAppTile::heightForWidth(int width) const
{
    return std::max(appsScreen::tileMinimumHeight, layout()->totalHeightForWidth(width));
}

void AddAppTile::focusInEvent(QFocusEvent *event)
{
    // Remembers how focus arrived, so the border set aside for keyboard focus does not appear
    // after a mouse click.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void AddAppTile::paintEvent(QPaintEvent *)
{
    // Reached with Tab, the tile shows it by its border.
    if (hasFocus() && m_keyboardFocus)
        appsScreen::paintTile(this, Theme::accent, 0.6, true);
    else
        appsScreen::paintTile(this, Theme::hairline, 1.0, true);
}

// --- AppsScreenBody -------------------------------------------------------------------------------

namespace appsScreen {

// Returns a widget without a parent, which the caller has to place.
QWidget *explainerRows(const QList<AppsPresentation::ExplainerRow> &rows)
{
    auto *stack = new QWidget;
    auto *column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    for (const AppsPresentation::ExplainerRow &row : rows) {
        auto *line = new QHBoxLayout;
        line->setSpacing(Space::s);
        // The symbol and the text start without a parent; addLayout() below makes them children of
        // stack, because column is already installed there.
        line->addWidget(new SymbolView(row.symbol, 11, Theme::accent300, 14), 0, Qt::AlignTop);
        auto *text = new ThemedLabel(row.text, Typo::caption, Theme::inkSecondary);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    return stack;
}

RecapSection *explainerSection(const QString &title, const QList<AppsPresentation::ExplainerRow> &rows)
{
    auto *section = new RecapSection(title, std::nullopt, std::nullopt);
    section->setContent(explainerRows(rows));
    return section;
}

} // namespace appsScreen

// Builds the fixed parts of the screen once. The grid is still empty here: follow() adds the cards
// and the add tile, so m_grid, m_addTile and m_summary must exist before it is called. The
// presentation and its apps facade are held by reference and must outlive this widget.
AppsScreenBody::AppsScreenBody(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_apps(presentation.apps())
{
    setObjectName(u"apps.body"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, which is what lets the grid change its number
    // of columns when the window is resized.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    const int padding = appsScreen::screenPadding;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(Space::xl);

    auto *gridHost = new QWidget(content);
    gridHost->setObjectName(u"apps.screen.grid"_s);
    m_grid = new AdaptiveCardGrid(gridHost);
    m_addTile = new AddAppTile(gridHost);
    column->addWidget(gridHost);

    m_summary = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, content);
    m_summary->setObjectName(u"apps.screen.unavailable-summary"_s);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);

    auto *explainers = new QHBoxLayout;
    explainers->setSpacing(appsScreen::explainerSpacing);
    // Both sections have a stretch of 1, so they share the width equally, and each keeps its own
    // height at the top.
    explainers->addWidget(
        appsScreen::explainerSection(AppsPresentation::grantsTitle(), AppsPresentation::grantsRows()), 1, Qt::AlignTop);
    explainers->addWidget(
        appsScreen::explainerSection(AppsPresentation::toolUseTitle(), AppsPresentation::toolUseRows()), 1,
        Qt::AlignTop);
    column->addLayout(explainers);
    column->addStretch(1);

    scroll->setWidget(content);
    outer->addWidget(scroll);

    connect(m_addTile, &QAbstractButton::clicked, this, &AppsScreenBody::openAddSheet);
    connect(&m_apps, &AppsFacade::changed, this, &AppsScreenBody::follow);
    follow();
}

AppsScreenBody::~AppsScreenBody() = default;

// Gives the cards in the order shown. The cast leaves out the add tile, which sits in the same
// grid.
QList<ServerCard *> AppsScreenBody::cards() const
{
    QList<ServerCard *> ordered;
    for (int index = 0; index < m_grid->count(); ++index) {
        if (auto *card = qobject_cast<ServerCard *>(m_grid->itemAt(index)->widget()))
            ordered.append(card);
    }
    return ordered;
}

// Brings the grid in line with the facade's list. If a, b and c are shown and the list now has b
// and d, b is updated in place, d is created, a and c are deleted, and the grid holds b, d and the
// add tile.
void AppsScreenBody::follow()
{
    QHash<QString, ServerCard *> previous = std::exchange(m_cards, {});
    QList<QWidget *> order;
    for (const AppsPresentation::Card &card : m_apps.cards()) {
        // take() removes the view from previous, so what remains there after the loop is exactly
        // the cards whose server is gone.
        ServerCard *view = previous.take(card.id);
        if (view)
            view->setCard(card);
        else {
            view = new ServerCard(m_apps, card, m_grid->parentWidget());
            // A child made after its parent is already on screen stays hidden until it is shown
            // explicitly.
            view->show();
        }
        m_cards.insert(card.id, view);
        order.append(view);
    }
    qDeleteAll(previous);
    order.append(m_addTile);
    m_grid->setOrder(order);
    const std::optional<QString> summary = m_apps.unavailableSummary();
    m_summary->setText(summary.value_or(QString()));
    m_summary->setVisible(summary.has_value());
}

// Show and hide tell the facade whether the screen is visible. Both can happen many times in the
// life of this widget, so nothing here counts on a single call.
void AppsScreenBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_apps.screenShown();
}

void AppsScreenBody::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_apps.screenHidden();
}

// One sheet at a time: while m_addSheet is set, another click on the tile does nothing.
void AppsScreenBody::openAddSheet()
{
    if (m_addSheet)
        return;
    auto *sheet = new QDialog(window());
    sheet->setObjectName(u"apps.screen.add-sheet"_s);
    sheet->setWindowTitle(u"Add another app"_s);
    sheet->setWindowModality(Qt::WindowModal);
    // Closed by Done, Escape or the window manager: gone, and the screen as it was.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->setFixedSize(520, 480);
    auto *column = new QVBoxLayout(sheet);
    auto *scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    ConnectedAppsSettingsFacade &connectedApps = m_presentation.connectedAppsSettings();
    // Comes before the section is built, so each opening starts from the reseeded state and not
    // from what an earlier sheet left in the shared facade.
    connectedApps.reseed();
    // The scroll area takes ownership of the section, which is therefore destroyed together with
    // the sheet.
    scroll->setWidget(new MCPAppsSection(connectedApps, &m_apps));
    column->addWidget(scroll, 1);
    auto *done = new StyledButton(QuietButtonStyle { true }, u"Done"_s, u"apps.screen.add-sheet.done"_s, sheet);
    // accept() ends the dialog and emits finished, so Done leads to the same deletion as any other
    // way of closing it.
    connect(done, &QAbstractButton::clicked, sheet, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    m_addSheet = sheet;
    sheet->open();
}

} // namespace velmora

#include "moc_AppsScreenBody.cpp"
