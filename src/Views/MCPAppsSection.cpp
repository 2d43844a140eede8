/*
 * Draws a searchable list of MCP servers, one row per server, and a sheet for adding a custom one.
 * The state lives in the facade: widgets hand it presses, removals and search text, then redraw
 * from the views it gives back. A change of the lists runs followLists, which settles the set and
 * order of rows, while a change of one server redraws its row alone. Listed rows and rows hidden
 * by a search sit in two maps keyed by server id, and a row moves between them instead of being
 * rebuilt. Showing and hiding the section is passed on to the facade.
 */
#include "Views/MCPAppsSection.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AppsFacade.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/MiroBoardChoice.h"
#include "Views/FixedWidthSheet.h"
#include "Views/GoogleAnalyticsReportSheet.h"
#include "Views/LineLimitedLabel.h"
#include "Views/MiroBoardSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int addSheetWidth = 460;
constexpr int fieldHeight = 34;
constexpr FontToken rowTitleFont { Typo::callout.size, QFont::Medium };

// Makes an empty label for text that comes and goes. An empty identifier leaves the object name
// unset.
ThemedLabel *wrappingLabel(const FontToken &font, DynamicColor color, const QString &identifier, QWidget *parent)
{
    auto *label = new ThemedLabel(QString(), font, color, parent);
    label->setWordWrap(true);
    if (!identifier.isEmpty())
        label->setObjectName(identifier);
    // An explicit hide keeps the label hidden when its parent is shown; showText is what brings it
    // up.
    label->hide();
    return label;
}

// Empty text hides the label instead of leaving it blank, so the layout gives up its line and the
// spacing around it.
void showText(ThemedLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Naming a widget tells the accessibility layer each time, even with the name it has; rows are
// followed again on every keystroke that brings them back.
void nameFor(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

} // namespace

// --- Row ----------------------------------------------------------------------------------------

MCPServerRow::MCPServerRow(MCPAppsFacade &facade, AppsFacade *reports, const QString &serverID, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_reports(reports)
    , m_serverID(serverID)
    , m_icon(new SymbolView(u"link"_s, 12, Theme::accent, 16, this))
    , m_title(new ThemedLabel(QString(), rowTitleFont, Theme::inkSecondary, this))
    , m_progress(new ActivitySpinner(12, Theme::inkTertiary, this))
    , m_button(new StyledButton(QuietButtonStyle {}, QString(), QString(), this))
    , m_remove(new StyledButton(
          IconButtonStyle { 20 }, u"Remove custom server"_s, MCPAppsRules::rowObjectName(serverID, u"remove"_s), this))
    , m_board(new StyledButton(
          QuietButtonStyle {}, u"Choose board"_s, MCPAppsRules::rowObjectName(serverID, u"board"_s), this))
    , m_report(new StyledButton(
          QuietButtonStyle {}, u"Report settings"_s, MCPAppsRules::rowObjectName(serverID, u"report"_s), this))
    , m_status(new LineLimitedLabel(QString(), Typo::caption, Theme::inkTertiary, 2, this))
    , m_verified(wrappingLabel(Typo::caption, Theme::inkSecondary, QString(), this))
{
    setObjectName(MCPAppsRules::rowObjectName(serverID));
    m_title->setElidesAtEnd(true);
    m_remove->setSymbol(u"trash"_s);
    m_remove->setToolTip(u"Remove custom server"_s);
    m_status->setObjectName(MCPAppsRules::rowObjectName(serverID, u"status"_s));
    m_status->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    column->setSpacing(Space::xxs);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(Space::s);
    titleLine->addWidget(m_icon);
    // The title alone stretches, which pushes the buttons to the right edge and makes a long title
    // elide. Hidden widgets in this line take no room, so the title widens when they go.
    titleLine->addWidget(m_title, 1);
    titleLine->addWidget(m_progress);
    titleLine->addWidget(m_board);
    titleLine->addWidget(m_report);
    titleLine->addWidget(m_button);
    titleLine->addWidget(m_remove);
    column->addLayout(titleLine);
    column->addWidget(m_status);
    column->addWidget(m_verified);

    // The press goes to the facade, which takes the lease now; the state comes back published.
    connect(m_button, &QAbstractButton::clicked, this, [this] { m_facade.press(m_serverID); });
    // The row does not take itself away: it stays until followLists finds its server gone from the
    // lists.
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_facade.removeCustomServer(m_serverID); });
    connect(m_board, &QAbstractButton::clicked, this, &MCPServerRow::chooseBoard);
    connect(m_report, &QAbstractButton::clicked, this, &MCPServerRow::openReportSettings);
    // The texts, symbols and visibility are still blank defaults here; this first call fills them
    // from the facade.
    follow();
}

// Opens one board sheet at a time: a press while m_boardSheet is set does nothing, and so does one
// for which the facade returns no choice.
void MCPServerRow::chooseBoard()
{
    if (m_boardSheet)
        return;
    std::unique_ptr<MiroBoardChoice> choice = m_facade.chooseBoard(m_serverID);
    if (!choice)
        return;
    // The window is the parent, not the row, so the sheet does not go when followLists deletes the
    // row. For the same reason its finished signal is tied to the facade, not to this row.
    auto *sheet = new MiroBoardSheet(std::move(choice), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The board chosen changes the row's setup line; the manager does not publish it.
    connect(sheet, &QDialog::finished, &m_facade, &MCPAppsFacade::recheckRows);
    m_boardSheet = sheet;
    // open() returns at once, so m_boardSheet has to be set before it for a later press to see it.
    sheet->open();
}

// Needs a call id from beginReportSettings before there is anything to show; without one no sheet
// is made. The sheet gets that id along with the server's, so it works on the call begun here.
void MCPServerRow::openReportSettings()
{
    if (!m_reports || m_reportSheet)
        return;
    const std::optional<QString> callID = m_reports->beginReportSettings(m_serverID);
    if (!callID)
        return;
    auto *sheet = new GoogleAnalyticsReportSheet(*m_reports, m_serverID, *callID, window());
    sheet->setWindowModality(Qt::WindowModal);
    // Deletion waits for the event loop, so whatever else listens to finished still runs with the
    // sheet alive.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_reportSheet = sheet;
    sheet->open();
}

MCPServerRow::~MCPServerRow() = default;

// Rewrites the whole row from one view taken from the facade and keeps no copy of it, so it can
// run at any time and repeated calls end in the same row. An empty string in the view means the
// part is absent: no progressEnding hides the spinner, no buttonTitle hides the button.
void MCPServerRow::follow()
{
    const MCPAppsRules::RowView row = m_facade.row(m_serverID);
    m_icon->setSymbol(row.symbol.isEmpty() ? u"link"_s : row.symbol);
    m_title->setText(row.title);
    m_progress->setVisible(!row.progressEnding.isEmpty());
    // The spinner carries an object name just while progress runs, and the ending tells which
    // kind; at rest the name is cleared, so a lookup by name does not find an idle spinner.
    m_progress->setObjectName(
        row.progressEnding.isEmpty() ? QString() : MCPAppsRules::rowObjectName(m_serverID, row.progressEnding));
    nameFor(m_progress, row.progressAccessibleName);
    m_button->setVisible(!row.buttonTitle.isEmpty());
    m_button->setText(row.buttonTitle);
    nameFor(m_button, row.buttonTitle);
    // A hidden button keeps its last name, never the row's own.
    if (!row.buttonEnding.isEmpty())
        m_button->setObjectName(MCPAppsRules::rowObjectName(m_serverID, row.buttonEnding));
    m_button->setButtonStyle(QuietButtonStyle { row.buttonProminent });
    m_remove->setVisible(row.showsRemove);
    m_board->setVisible(row.showsBoard);
    // Without a reports facade the button stays hidden even if the view asks for it, since
    // openReportSettings would have nothing to call.
    m_report->setVisible(row.showsReport && m_reports);
    m_status->setColor(row.statusIsFailure ? Theme::recordRed : Theme::inkTertiary);
    showText(m_status, row.status);
    showText(m_verified, row.verifiedLine);
    nameFor(this, row.title);
}

void MCPServerRow::paintEvent(QPaintEvent *)
{
    // Rows of one size look alike, so their frame is drawn once and copied: a row that grows or
    // shrinks moves every row below it, and the antialiased frame is most of a row's drawing.
    const QColor fill = Theme::surface.resolve(this);
    const QColor edge = Theme::hairline.resolve(this);
    const qreal ratio = devicePixelRatioF();
    // The key has to name whatever the drawing depends on, or a row would be given another's
    // frame. Two rows of 400 by 48 at ratio 2 with the same colors share one pixmap; a theme
    // change alters the color parts and so leads to a new drawing.
    const QString key = u"velmora.mcp-row-frame.%1x%2@%3.%4.%5"_s.arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(fill.rgba())
                            .arg(edge.rgba());
    QPainter(this).drawPixmap(0, 0, cachedDrawing(key, size(), ratio, [&](QPainter &painter) {
        QPainterPath shape;
        // The pen is 1 wide and centered on the path. Inset by half, the left edge runs along 0.5
        // and its stroke covers 0 to 1; without the inset, half the stroke would fall outside the
        // widget and be cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(shape);
    }));
}

// --- Add sheet ----------------------------------------------------------------------------------

MCPAddServerSheet::MCPAddServerSheet(MCPAppsFacade &facade, QWidget *parent)
    : QDialog(parent)
    , m_facade(facade)
{
    setObjectName(u"settings.connected.custom"_s);
    setWindowTitle(u"Add MCP server"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::l);

    auto *title = new QHBoxLayout;
    title->setSpacing(Space::s);
    title->addWidget(new SymbolView(u"puzzlepiece.extension"_s, 18, Theme::ink, this));
    title->addWidget(new ThemedLabel(u"Add MCP server"_s, Typo::title, Theme::ink, this), 1);
    column->addLayout(title);
    auto *explanation = new ThemedLabel(MCPAppsRules::addSheetExplanation(), Typo::callout, Theme::inkSecondary, this);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // Adds a field to the column, in call order, and returns its inner line edit. follow reads all
    // three edits and writes to the labels and button made below, so no field may have its text
    // changed before the constructor has made them.
    const auto field = [&](const QString &placeholder, const QString &identifier, const QString &label) {
        auto *wrapped
            = new SettingsTextField(placeholder, Typo::callout, Theme::surface, fieldHeight, identifier, label, this);
        connect(wrapped->lineEdit(), &QLineEdit::textChanged, this, &MCPAddServerSheet::follow);
        column->addWidget(wrapped);
        return wrapped->lineEdit();
    };
    m_name = field(u"Name — e.g. HubSpot"_s, u"settings.connected.custom.name"_s, u"Custom server name"_s);
    m_url = field(MCPAppsRules::endpointPlaceholder(), u"settings.connected.custom.url"_s, u"Custom server URL"_s);
    m_clientID = field(u"Client id — only if the provider gave you one"_s, u"settings.connected.custom.client-id"_s,
        u"Custom server client id"_s);

    m_callback = wrappingLabel(Typo::caption, Theme::inkSecondary, u"settings.connected.custom.callback"_s, this);
    // Lets the notice be selected and copied by mouse or keyboard, which a label does not allow by
    // default.
    m_callback->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_callback);
    m_error = wrappingLabel(Typo::caption, Theme::recordRed, u"settings.connected.custom.error"_s, this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"settings.connected.custom.cancel"_s, this);
    m_primary = new StyledButton(PrimaryButtonStyle {}, u"Add"_s, u"settings.connected.custom.add"_s, this);
    buttons->addWidget(cancel);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_primary, &QAbstractButton::clicked, this, &MCPAddServerSheet::submit);
    // Sets the button's title and enabled state for the still empty fields, and gives the sheet
    // its first size.
    follow();
}

MCPAddServerSheet::~MCPAddServerSheet() = default;

// Runs on each edit: copies the fields into the form, then draws the form's view of them. What
// counts as valid is the form's decision; the sheet just shows the result.
void MCPAddServerSheet::follow()
{
    m_form.name = m_name->text();
    m_form.urlString = m_url->text();
    m_form.clientID = m_clientID->text();
    const MCPAppsRules::AddSheetView view = m_form.view();
    m_primary->setText(view.primaryTitle);
    m_primary->setAccessibleName(view.primaryTitle);
    m_primary->setEnabled(view.primaryEnabled);
    m_primary->setToolTip(view.primaryHelp);
    showText(m_callback, view.callbackNotice);
    showText(m_error, view.error);
    // Comes last because the notice and the error above may have appeared, gone or rewrapped,
    // which changes the height the sheet needs at its fixed width.
    fitSheetToWidth(this, addSheetWidth);
}

// Closes the sheet only when the form says so. Otherwise the sheet stays open with the typed text,
// and the second follow shows what the attempt left in the form, such as an error.
void MCPAddServerSheet::submit()
{
    follow();
    if (m_form.submit(m_facade) == MCPAddServerForm::Outcome::closes) {
        accept();
        return;
    }
    follow();
}

// --- Section ------------------------------------------------------------------------------------

MCPAppsSection::MCPAppsSection(ConnectedAppsSettingsFacade &facade, AppsFacade *reports, QWidget *parent)
    : MCPAppsSection(*facade.makeMCPApps(), reports, parent)
{
    // Its own search and refresh, gone with the section.
    m_ownedFacade = &m_facade;
}

MCPAppsSection::MCPAppsSection(MCPAppsFacade &facade, AppsFacade *reports, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_reports(reports)
    , m_search(new QLineEdit(this))
    , m_clear(new StyledButton(IconButtonStyle { 16 }, u"Clear search"_s, u"settings.connected.search.clear"_s, this))
    , m_rows(new QVBoxLayout)
    , m_reasons(wrappingLabel(Typo::callout, Theme::inkTertiary, u"settings.connected.unavailable-match"_s, this))
    , m_noMatch(wrappingLabel(Typo::callout, Theme::inkTertiary, QString(), this))
    , m_summary(wrappingLabel(Typo::caption, Theme::inkTertiary, u"settings.connected.unavailable-summary"_s, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    auto *searchFill = new RoundedFill(Theme::surfaceSunken, Radius::s, this);
    auto *searchLine = new QHBoxLayout(searchFill);
    searchLine->setContentsMargins(Space::s, 6, Space::s, 6);
    searchLine->setSpacing(Space::s);
    searchLine->addWidget(new SymbolView(u"magnifyingglass"_s, 11, Theme::inkTertiary, searchFill));
    m_search->setObjectName(u"settings.connected.search"_s);
    m_search->setAccessibleName(u"Search connected apps"_s);
    m_search->setPlaceholderText(MCPAppsRules::searchPrompt());
    m_search->setFrame(false);
    m_search->setFont(Typo::font(Typo::callout));
    followFieldTokens(m_search);
    // The field was made as a child of the section; adding it to this layout makes it a child of
    // searchFill, as the clear button becomes below.
    searchLine->addWidget(m_search, 1);
    m_clear->setSymbol(u"xmark.circle.fill"_s);
    m_clear->hide();
    searchLine->addWidget(m_clear);
    column->addWidget(searchFill);

    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(Space::s);
    column->addLayout(m_rows);
    for (ThemedLabel *line : { m_reasons, m_noMatch })
        line->setContentsMargins(0, Space::s, 0, Space::s);
    column->addWidget(m_reasons);
    column->addWidget(m_noMatch);
    column->addWidget(m_summary);

    auto *addLine = new QHBoxLayout;
    auto *add
        = new StyledButton(QuietButtonStyle {}, u"Add custom server…"_s, u"settings.connected.add-custom"_s, this);
    add->setLabelParts({ .leadingSymbol = u"plus"_s, .leadingSide = 11 });
    addLine->addWidget(add);
    addLine->addStretch(1);
    column->addLayout(addLine);

    connect(m_search, &QLineEdit::textChanged, &m_facade, &MCPAppsFacade::setSearch);
    // Clearing the field emits textChanged, so the button takes the same path as typing, and the
    // lists that come back decide whether it stays visible.
    connect(m_clear, &QAbstractButton::clicked, m_search, &QLineEdit::clear);
    connect(add, &QAbstractButton::clicked, this, &MCPAppsSection::openAddSheet);
    connect(&m_facade, &MCPAppsFacade::listsChanged, this, &MCPAppsSection::followLists);
    connect(&m_facade, &MCPAppsFacade::rowChanged, this, &MCPAppsSection::follow);
    // Each host starts with an empty search.
    m_facade.setSearch(QString());
    // Draws the lists directly, so the first rows do not depend on the reset above having
    // announced a change.
    followLists();
}

MCPAppsSection::~MCPAppsSection()
{
    // Its refresh ends with the section; the facade itself once control is back in the event
    // loop, since closing its tasks delivers what is posted.
    if (m_ownedFacade) {
        // Needed besides hideEvent: when a visible section is destroyed, the hiding happens in the
        // QWidget destructor, where this class's override is no longer reached.
        m_ownedFacade->disappeared();
        // The rows and an open add sheet hold references to this facade and are deleted by the
        // base destructor after this body, so the facade has to last beyond it.
        m_ownedFacade->deleteLater();
    }
}

void MCPAppsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimized window is restored, so the facade may hear this
    // several times in the section's life.
    m_facade.appeared();
}

void MCPAppsSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_facade.disappeared();
}

void MCPAppsSection::followLists()
{
    const MCPAppsRules::SectionLists &lists = m_facade.lists();
    // Rows are kept by id: a listed server keeps its widget, only new ones are made. A row the
    // search leaves out is hidden, not deleted, so that typing never builds rows again. A row
    // that stayed listed already follows its server through rowChanged; one coming back from
    // hiding missed those and catches up here.
    // Showing a child lays its visible parent out at once; with the layout off while the rows
    // change, a keystroke lays the section out once instead of once per row it brings back.
    layout()->setEnabled(false);
    // Rows move from m_rowByID into this map as the lists name them, so what remains in m_rowByID
    // after the loop is exactly what the lists dropped.
    QHash<QString, MCPServerRow *> kept;
    for (int index = 0; index < lists.visible.size(); ++index) {
        const QString &id = lists.visible.at(index).id;
        MCPServerRow *row = m_rowByID.take(id);
        if (!row) {
            row = m_hiddenRowByID.take(id);
            if (row)
                row->follow();
        }
        if (!row)
            row = new MCPServerRow(m_facade, m_reports, id, this);
        // Hidden rows stay in the layout behind the visible ones, and a new row has index -1, so
        // both are caught here. With A, B, C shown, a search matching C moves it from 2 to 0,
        // giving C, A, B. Clearing the search puts A at 0 and B at 1, and C is then already at 2.
        if (m_rows->indexOf(row) != index) {
            m_rows->removeWidget(row);
            m_rows->insertWidget(index, row);
        }
        // Undoes an earlier hide, and is needed for a new row too: a child made after its parent
        // was shown stays hidden until told otherwise.
        row->show();
        kept.insert(id, row);
    }
    // With nothing searched every listed server is a row: one left out has left the list.
    const bool searched = !m_facade.search().trimmed().isEmpty();
    for (auto gone = m_rowByID.cbegin(); gone != m_rowByID.cend(); ++gone) {
        // During a search a dropped row may be a mismatch or a removed server, and the two are not
        // told apart: both are hidden. A search of spaces alone counts as none.
        if (searched) {
            gone.value()->hide();
            m_hiddenRowByID.insert(gone.key(), gone.value());
        } else {
            delete gone.value();
        }
    }
    // Rows that came back were taken out of the hidden map in the loop above, so those left belong
    // to servers no longer listed.
    if (!searched) {
        qDeleteAll(m_hiddenRowByID);
        m_hiddenRowByID.clear();
    }
    // Replacing the map also drops its pointers to rows that were just deleted or moved to the
    // hidden map.
    m_rowByID = std::move(kept);

    m_clear->setVisible(lists.showsClearButton);
    showText(m_reasons, lists.reasonsLine);
    showText(m_noMatch, lists.noMatchText);
    showText(m_summary, lists.unavailableSummary);
    layout()->setEnabled(true);
    // A host that sizes the section by its contents (a scroll area) resizes it now, before the
    // rows are placed, so that they are placed once, at the new height, not once before it too.
    updateGeometry();
    if (QWidget *host = parentWidget())
        QCoreApplication::sendPostedEvents(host, QEvent::LayoutRequest);
    // Places the rows within this call instead of at the next layout request.
    layout()->activate();
}

// An id with no listed row is ignored. That includes a row hidden by the search, which is redrawn
// when followLists brings it back.
void MCPAppsSection::follow(const QString &serverID)
{
    if (MCPServerRow *row = m_rowByID.value(serverID))
        row->follow();
}

// Each opening makes a new sheet, so the form starts empty. As a child of the section, the sheet
// is deleted with it if still open.
void MCPAppsSection::openAddSheet()
{
    auto *sheet = new MCPAddServerSheet(m_facade, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace velmora

#include "moc_MCPAppsSection.cpp"
