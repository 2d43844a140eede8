/*
 * Draws the home screen's saved-call history: a button that leaves an opened call, the rows of
 * saved calls, and the section around them with its menu, suggestions, sheets and file drops.
 * State lives in HistoryFacade and its SavedCallsModel; property notifiers and model signals lead
 * back to follow(), which sets what is visible and enabled, and to the rebuild functions, which
 * remake the rows, suggestions and menu. Clicks go the other way, into the facade or into a
 * window-modal sheet. An import's coordinator is held by the section and used by the sheet by
 * reference, so the order in which the two are replaced matters.
 */
#include "Views/HomePanel.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Presentation/FirefliesPickerFacade.h"
#include "Presentation/HistoryFacade.h"
#include "Presentation/HistorySectionRules.h"
#include "Presentation/Presentation.h"
#include "Presentation/SavedCallsModel.h"
#include "Views/FirefliesImportPicker.h"
#include "Views/HistoryImportSheet.h"
#include "Views/LiveHistoryBrowser.h"
#include "Views/LiveHistorySuggestionRow.h"
#include "Views/TextPlainButton.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

namespace homepanel {

using velmora::TextPlainButton;

constexpr FontToken linkText { 11.5, QFont::Normal };

// A button drawn as its symbol alone, in a colour of its own.
class SymbolPlainButton final : public QAbstractButton
{
public:
    SymbolPlainButton(const QString &symbol, int side, DynamicColor color, const QString &identifier, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(new SymbolView(symbol, side, color, side + 6, this))
    {
        setObjectName(identifier);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The symbol covers the whole button, so without this the child would receive the clicks
        // meant for it.
        m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_symbol);
    }

    void setColor(DynamicColor color) { m_symbol->setColor(color); }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves painting pure virtual, so it has to be overridden; the child symbol
    // paints itself and nothing is left to draw here.
    void paintEvent(QPaintEvent *) override { }

private:
    SymbolView *m_symbol;
};

// The capsule behind the drop caption.
class DropCaption final : public ThemedLabel
{
public:
    using ThemedLabel::ThemedLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The painter lives in its own block so that it has ended before the base class opens
            // another on the same widget; two painters cannot be active on one widget at once. The
            // corner radius is half the height, so a 20 px high caption gets fully round 10 px
            // ends.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
            painter.fillPath(path, Theme::accentSoft.resolve(this));
        }
        ThemedLabel::paintEvent(event);
    }
};

// The form used in the rows' object names: upper case, without braces. Anything that finds a row
// or its delete button by name depends on it.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace homepanel

// MARK: New call

NewCallButton::NewCallButton(Presentation &presentation, QWidget *parent)
    : QAbstractButton(parent)
    , m_history(presentation.history())
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_fade(new QVariantAnimation(this))
{
    setGraphicsEffect(m_opacity);
    m_fade->setDuration(Motion::quick.durationMs);
    m_fade->setEasingCurve(Motion::quick.curve);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { m_opacity->setOpacity(value.toDouble()); });
    // A fade in ends here too, so the button is hidden only if it is still unwanted. Hiding waits
    // for the end of the fade because a hidden widget would show nothing of it.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_wanted)
            hide();
    });
    // Hidden before the first follow(), which returns early when the wanted state has not changed
    // and would then leave visibility untouched.
    hide();
    setObjectName(u"home.newCall"_s);
    setText(u"New call"_s);
    setAccessibleName(u"New call"_s);
    setAccessibleDescription(u"Closes the meeting opened from History and clears the workspace"_s);
    setToolTip(u"Leave this saved call — it stays in History, and the workspace goes blank"_s);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, &m_history, &HistoryFacade::startNewCall);
    // The notifiers have to be kept: destroying one ends its subscription, and the button would no
    // longer hear of changes.
    m_notifiers << m_history.bindableViewingRestoredSession().addNotifier([this] { follow(); })
                << m_history.bindableCanStartNewCall().addNotifier([this] { follow(); });
    follow();
}

NewCallButton::~NewCallButton() = default;

// Shows the button only while a restored call is open and a new call can start. Either property
// can notify without changing that combined answer; the early return then leaves a running fade
// alone.
void NewCallButton::follow()
{
    const bool wanted = m_history.viewingRestoredSession() && m_history.canStartNewCall();
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    m_fade->stop();
    // Nothing to fade before the window is on screen.
    if (Motion::reduceMotion() || !window()->isVisible()) {
        // Full opacity is set even when hiding. The hidden widget does not show it, and the next
        // fade in starts from 0 anyway because isHidden() is checked first.
        m_opacity->setOpacity(1.0);
        setVisible(wanted);
        return;
    }
    // From where a fade cut short left it.
    const double from = isHidden() ? 0.0 : m_opacity->opacity();
    // Set before show(), so the first painted frame already has the starting opacity. A fade out
    // cut short at 0.4 turns round and climbs from 0.4 to 1 instead of jumping.
    m_opacity->setOpacity(from);
    if (wanted)
        show();
    m_fade->setStartValue(from);
    m_fade->setEndValue(wanted ? 1.0 : 0.0);
    m_fade->start();
}

// Adds up what paintEvent() lays out from left to right: margin, the 14 px symbol, gap, text,
// margin. A change to the symbol's side or the spacing there has to be made here as well, or the
// title loses room.
QSize NewCallButton::sizeHint() const
{
    const QFontMetrics metrics(Typo::font(Typo::bodyStrong));
    return { Space::m * 2 + 14 + Space::s + metrics.horizontalAdvance(text()), metrics.height() + Space::s * 2 };
}

void NewCallButton::paintEvent(QPaintEvent *)
{
    const ButtonLook look = buttonLook(QuietButtonStyle { true }, underMouse(), isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    // Inset by half a pixel so that the 1 px border, centred on its path, fills whole pixels and
    // stays inside the widget. At a width of 100 the frame runs from 0.5 to 99.5 and the stroke
    // from 0 to 100.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, Radius::m, Radius::m);
    if (look.fill)
        painter.fillPath(path, look.fill->resolve(this));
    if (look.border) {
        painter.setPen(QPen(look.border->resolve(this), 1));
        painter.drawPath(path);
    }
    const QColor foreground = look.foreground.resolve(this);
    const int side = 14;
    const QPixmap symbol = Icons::tinted(u"square.and.pencil", side, foreground, devicePixelRatioF());
    int x = Space::m;
    painter.drawPixmap(QPointF(x, (height() - side) / 2.0), symbol);
    x += side + Space::s;
    painter.setPen(foreground);
    painter.setFont(Typo::font(Typo::bodyStrong));
    painter.drawText(QRect(x, 0, width() - x - Space::m, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// MARK: A saved-call row

HistoryRow::HistoryRow(const Call &call, bool disabled, bool previewOnly, std::function<void()> onOpen,
    std::function<void()> onDelete, QWidget *parent)
    : QAbstractButton(parent)
    , m_call(call)
    , m_disabled(disabled)
    , m_previewOnly(previewOnly)
    , m_hover(new HoverFade(this, true))
    , m_delete(new StyledButton(IconButtonStyle { 18 }, HistorySectionRules::deleteAccessibleName(call.displayTitle),
          u"history.row."_s + homepanel::uuidText(call.id) + u".delete"_s, this))
    , m_deleteOpacity(new QGraphicsOpacityEffect(m_delete))
{
    // A disabled row is not disabled as a QWidget, since that would disable its child delete
    // button too. The state is kept in m_disabled, checked when the row is clicked, and shown by
    // the cursor, the help text and the dimming.
    setObjectName(u"history.row."_s + homepanel::uuidText(call.id));
    const HistorySectionRules::RowMode mode { disabled, previewOnly };
    setToolTip(HistorySectionRules::rowHelp(mode));
    setAccessibleName(HistorySectionRules::rowAccessibleName(call.displayTitle, previewOnly));
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
    row->setSpacing(Space::s);
    auto *icon = new SymbolView(u"clock.arrow.circlepath"_s, 11, Theme::inkTertiary, this);
    // The icon and both labels let the mouse through, so a click anywhere on the row except the
    // delete button reaches the row itself.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *title = new ThemedLabel(call.displayTitle, Typo::callout, Theme::ink, this);
    title->setObjectName(u"history.row.title"_s);
    title->setElidesAtEnd(true);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Told once as the row is made: the row runs no timer of its own.
    auto *started = new ThemedLabel(
        HistorySectionRules::rowSubtitle(call.startedAt, QDateTime::currentDateTimeUtc(), call.awaitingWords),
        Typo::caption, Theme::inkTertiary, this);
    started->setObjectName(u"history.row.started"_s);
    started->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    texts->addWidget(started);
    row->addLayout(texts, 1);
    row->addSpacing(Space::xs);
    // The cast holds because the initialiser list makes m_delete as a StyledButton; a change of
    // type there has to be followed here.
    static_cast<StyledButton *>(m_delete)->setSymbol(u"trash"_s);
    m_delete->setToolTip(u"Delete this saved meeting and any copy synced to your account"_s);
    m_deleteOpacity->setOpacity(HistorySectionRules::deleteOpacityAtRest);
    m_delete->setGraphicsEffect(m_deleteOpacity);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    connect(m_delete, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
    connect(this, &QAbstractButton::clicked, this, [this, onOpen = std::move(onOpen)] {
        if (!m_disabled)
            onOpen();
    });
    if (disabled) {
        // The delete button is dimmed with the row, and still works.
        auto *dimmed = new QGraphicsOpacityEffect(this);
        // This effect covers the children too and multiplies with the delete button's own: under
        // the pointer the button reaches 1.0 by itself and shows at 0.5.
        dimmed->setOpacity(0.5);
        setGraphicsEffect(dimmed);
    }
}

HistoryRow::~HistoryRow() = default;

QSize HistoryRow::sizeHint() const
{
    return layout()->sizeHint();
}

bool HistoryRow::isHovering() const
{
    return m_hover->isHovering();
}

void HistoryRow::paintEvent(QPaintEvent *)
{
    // The fade repaints the row at each step; the delete button follows it.
    const double progress = m_hover->progress();
    // Runs from the resting opacity at progress 0 to 1 at progress 1. With a resting value of 0.4,
    // for instance, halfway gives 0.4 + 0.6 * 0.5 = 0.7. Setting an opacity asks for another
    // repaint, so it is set only when it differs.
    const double deleteOpacity
        = HistorySectionRules::deleteOpacityAtRest + (1.0 - HistorySectionRules::deleteOpacityAtRest) * progress;
    if (!qFuzzyCompare(m_deleteOpacity->opacity(), deleteOpacity))
        m_deleteOpacity->setOpacity(deleteOpacity);
    // The delete button's opacity is settled above this return, so it also comes back to rest when
    // the pointer has left and no background is drawn.
    if (progress <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(progress);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(path, Theme::surface.resolve(this));
}

// MARK: The section

HistorySection::HistorySection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_history(presentation.history())
    , m_fireflies(new FirefliesPickerFacade(presentation.store(), this))
{
    setObjectName(u"history"_s);
    // Without this Qt delivers none of the drag and drop events handled at the end of the class.
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(new SectionLabel(u"History"_s, this), 0, Qt::AlignVCenter);
    m_count = new ThemedLabel(QString(), Typo::caption, Theme::inkMeta, this);
    m_count->setObjectName(u"history.count"_s);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    header->addStretch();
    auto *newCall
        = new homepanel::SymbolPlainButton(u"square.and.pencil"_s, 11, Theme::inkTertiary, u"history.newCall"_s, this);
    newCall->setAccessibleName(u"New call"_s);
    newCall->setToolTip(u"Start a new empty call — the current one is saved to History first"_s);
    connect(newCall, &QAbstractButton::clicked, &m_history, &HistoryFacade::startNewCall);
    m_newCall = newCall;
    header->addWidget(newCall, 0, Qt::AlignVCenter);
    m_menuButton
        = new homepanel::SymbolPlainButton(u"ellipsis.circle"_s, 11, Theme::inkTertiary, u"history.menu"_s, this);
    m_menuButton->setAccessibleName(u"More history actions"_s);
    m_menuButton->setToolTip(u"More history actions"_s);
    m_menu = new QMenu(this);
    m_menu->setObjectName(u"history.menu.entries"_s);
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        // The undo entry follows the batches as they are read now.
        m_history.reloadUndoableImport();
        // Filled here as well as from the notifiers: the reload notifies only if the undo state
        // changes, and whether Fireflies can import is read in fillMenu() without a notifier of
        // its own.
        fillMenu();
    });
    connect(m_menuButton, &QAbstractButton::clicked, this,
        [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
    header->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_suggestions = new QWidget(this);
    m_suggestions->setObjectName(u"history.suggestions"_s);
    auto *suggestions = new QVBoxLayout(m_suggestions);
    suggestions->setContentsMargins(0, 0, 0, 0);
    suggestions->setSpacing(Space::xs);
    suggestions->addWidget(new ThemedLabel(u"Suggested context"_s, Typo::caption, Theme::inkSecondary, m_suggestions));
    // The rows have a layout of their own, so rebuildSuggestions() can empty it without touching
    // the heading above.
    m_suggestionRows = new QVBoxLayout;
    m_suggestionRows->setSpacing(Space::xs);
    suggestions->addLayout(m_suggestionRows);
    column->addWidget(m_suggestions);

    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(u"history.empty"_s);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(Space::xs);
    empty->addWidget(new ThemedLabel(u"No saved calls yet."_s, Typo::caption, Theme::inkTertiary, m_emptyState));
    auto *invite
        = new homepanel::TextPlainButton(u"Bring your history from Granola, Otter, Fireflies, Zoom or a chat export"_s,
            Typo::caption, Theme::accentText, u"history.import.empty-state"_s, m_emptyState);
    // An empty list means no source is chosen in advance, so the sheet opens on the choice of
    // sources.
    connect(invite, &QAbstractButton::clicked, this, [this] { openHistoryImport({}); });
    empty->addWidget(invite);
    column->addWidget(m_emptyState);

    // A separate layout for the rows lets rebuildRows() use a row's position in the list as its
    // layout index, starting at 0.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);

    m_browserLink = new homepanel::TextPlainButton(
        HistorySectionRules::browserLinkTitle(), homepanel::linkText, Theme::accentText, u"history.browse"_s, this);
    m_browserLink->setAccessibleName(u"Search all calls"_s);
    m_browserLink->setToolTip(u"Browse and search every saved call"_s);
    m_browserLink->setContentsMargins(0, 2, 0, 0);
    connect(m_browserLink, &QAbstractButton::clicked, this, [this] {
        // A row clicked during a live call leaves its id here; the link drops it so that the
        // browser opens with no call selected.
        m_initialBrowserSelection.reset();
        showBrowser();
    });
    column->addWidget(m_browserLink);

    // Belongs to no layout and floats over the section, so showing it does not push the rows down.
    // setDropTargeted() and resizeEvent() place it by hand.
    m_dropCaption = new homepanel::DropCaption(u"Drop to import"_s, Typo::caption, Theme::accentText, this);
    m_dropCaption->setObjectName(u"history.dropCaption"_s);
    m_dropCaption->setContentsMargins(Space::s, 2, Space::s, 2);
    m_dropCaption->hide();

    SavedCallsModel &sessions = m_history.sessions();
    // An insertion at or past maximumRows leaves the drawn rows as they are, so only one that
    // starts before it schedules a rebuild. The total changes in both cases, hence the follow()
    // outside the check. Removals work the same way.
    connect(&sessions, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first) {
        if (first < HistorySectionRules::maximumRows)
            scheduleRows();
        follow();
    });
    connect(&sessions, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first) {
        if (first < HistorySectionRules::maximumRows)
            scheduleRows();
        follow();
    });
    // Checking the first changed row is enough: the drawn rows are the first ones, so a changed
    // range that touches them must start among them. The number of calls stays the same, so
    // follow() is not needed.
    connect(&sessions, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from) {
        if (from.row() < HistorySectionRules::maximumRows)
            scheduleRows();
    });
    connect(&sessions, &QAbstractItemModel::modelReset, this, [this] {
        scheduleRows();
        follow();
    });
    connect(&m_history, &HistoryFacade::browserRequested, this, &HistorySection::browserRequested);
    // Going live changes both how rows behave and which parts are shown; the idle state matters to
    // the rows alone. Suggestions are rebuilt before follow(), which lays out by their number,
    // while attaching a past call changes only how the suggestion rows look.
    m_notifiers << m_history.bindableLive().addNotifier([this] {
        scheduleRows();
        follow();
    }) << m_history.bindableIdle().addNotifier([this] { scheduleRows(); })
                << m_history.bindableCanStartNewCall().addNotifier([this] { follow(); })
                << m_history.bindableSuggestions().addNotifier([this] {
                       rebuildSuggestions();
                       follow();
                   })
                << m_history.bindableAttachedPastCalls().addNotifier([this] { rebuildSuggestions(); })
                << m_history.bindableCanUndoImport().addNotifier([this] { fillMenu(); });
    // The first fill is made directly and not through scheduleRows(), so the section has its rows
    // as soon as it is constructed.
    rebuildSuggestions();
    rebuildRows();
    follow();
}

HistorySection::~HistorySection()
{
    // The sheets are the window's children; they go with the section that opened them.
    delete m_browser.data();
    // The sheet works on the coordinator held in m_import, a member that is destroyed after this
    // body, so the sheet has to go first. Sheets that are not open are null here, and deleting
    // null does nothing.
    delete m_importSheet.data();
    delete m_confirmation.data();
}

QDialog *HistorySection::browserSheet() const
{
    return m_browser.data();
}

HistoryImportSheet *HistorySection::importSheet() const
{
    return m_importSheet.data();
}

QMessageBox *HistorySection::confirmation() const
{
    return m_confirmation.data();
}

// Brings visibility, the count, the new-call button and the menu in line with the facade. It sets
// everything from current values and keeps no history, so it can be called after any change and
// more than once.
void HistorySection::follow()
{
    const bool live = m_history.live();
    const int visible = m_history.sessions().count();
    const HistorySectionRules::Layout layout
        = HistorySectionRules::layout(live, visible, m_history.suggestions().size());
    setVisible(layout.shown);
    // The label tells the model's whole count, not the number of rows drawn, which stops at
    // maximumRows.
    m_count->setText(QString::number(visible));
    const bool canStart = m_history.canStartNewCall();
    m_newCall->setEnabled(canStart);
    static_cast<homepanel::SymbolPlainButton *>(m_newCall)->setColor(canStart ? Theme::accentText : Theme::inkTertiary);
    m_suggestions->setVisible(layout.suggestions);
    m_emptyState->setVisible(layout.emptyState);
    m_browserLink->setVisible(layout.browserLink);
    // A call can go live while files are held over the section; the drop would now be refused, so
    // the caption is withdrawn.
    if (live && m_dropTargeted)
        setDropTargeted(false);
    fillMenu();
}

// Puts the rebuild off to the next turn of the event loop and merges requests until then: three
// model changes in a row give one rebuild. It also means that a row whose click changes the model
// is not deleted in the middle of its own click handler.
void HistorySection::scheduleRows()
{
    if (m_rowsScheduled)
        return;
    m_rowsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change arriving during it can schedule another.
        // The timer has the section as its context and does not fire once the section is gone.
        m_rowsScheduled = false;
        rebuildRows();
    });
}

// Matches the first maximumRows calls against the widgets already there and makes only what is
// missing, so an unchanged row keeps its hover state. Going from A, B, C to D, A, B reuses A and
// B, makes D and deletes C.
void HistorySection::rebuildRows()
{
    const SavedCallsModel &sessions = m_history.sessions();
    const bool live = m_history.live();
    const HistorySectionRules::RowMode mode = HistorySectionRules::rowMode(live, m_history.idle());
    const int shown = std::min(sessions.count(), HistorySectionRules::maximumRows);
    QList<HistoryRow *> kept;
    kept.reserve(shown);
    for (int at = 0; at < shown; ++at) {
        const SavedCallsModel::Row &row = sessions.at(at);
        const HistoryRow::Call call { row.id, row.displayTitle, row.startedAt,
            row.summary.session.pendingTranscript.has_value() };
        // A row already drawn for the same call in the same mode stays as it is.
        HistoryRow *reused = nullptr;
        for (HistoryRow *existing : std::as_const(m_rowWidgets)) {
            if (existing->call() == call && existing->isDisabled() == mode.disabled
                && existing->isPreviewOnly() == mode.previewOnly) {
                reused = existing;
                break;
            }
        }
        if (reused) {
            // Taken out of the old list so that it cannot be matched twice; whatever is still in
            // that list after the loop has no place any more and is deleted.
            m_rowWidgets.removeOne(reused);
        } else {
            // The id and title are copied because the callbacks run long after this loop, when the
            // reference into the model may no longer hold.
            const QUuid id = row.id;
            const QString storedTitle = row.storedTitle;
            reused = new HistoryRow(
                call, mode.disabled, mode.previewOnly,
                [this, id] {
                    // Asked at the click: during a live call the row opens the browser with this
                    // call selected, and the call in the workspace is not replaced.
                    if (m_history.live()) {
                        m_initialBrowserSelection = id;
                        showBrowser();
                    } else {
                        m_history.openSession(id);
                    }
                },
                [this, id, storedTitle] { confirmDeletion(id, storedTitle); }, this);
        }
        kept.append(reused);
    }
    qDeleteAll(m_rowWidgets);
    m_rowWidgets = kept;
    for (int at = 0; at < kept.size(); ++at) {
        // Each row is taken out and put back at its own index, which gives the right order
        // whatever the old one was. For a new row the removal does nothing. The show() is there
        // because a child made under a visible parent starts hidden.
        m_rows->removeWidget(kept.at(at));
        m_rows->insertWidget(at, kept.at(at));
        kept.at(at)->show();
    }
}

void HistorySection::rebuildSuggestions()
{
    // A layout item does not own its widget, so both are deleted; deleting the item alone would
    // leave the old row on screen.
    while (QLayoutItem *item = m_suggestionRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QSet<QUuid> attached = m_history.attachedPastCalls();
    for (const PastCallSuggestion &suggestion : m_history.suggestions()) {
        const QUuid id = suggestion.sessionID;
        m_suggestionRows->addWidget(new LiveHistorySuggestionRow(
            suggestion, attached.contains(id), [this, id] { m_history.togglePastCall(id); }, m_suggestions));
    }
}

// Rebuilds the menu from nothing, so the entries never carry over an earlier state. Browse,
// Fireflies and undo are left out when they do not apply, while import and clear stay listed and
// are greyed out.
void HistorySection::fillMenu()
{
    const HistorySectionRules::Menu entries
        = HistorySectionRules::menu(m_history.live(), m_history.sessions().count(), m_history.canUndoImport());
    m_menu->clear();
    const auto add
        = [this](const QString &symbol, const QString &text, const QString &identifier, bool enabled, auto slot) {
              QAction *action = m_menu->addAction(Icons::icon(symbol), text);
              action->setObjectName(identifier);
              action->setEnabled(enabled);
              connect(action, &QAction::triggered, this, slot);
              return action;
          };
    if (entries.browse)
        add(u"books.vertical"_s, u"Browse past calls"_s, u"history.menu.browse"_s, true, [this] { showBrowser(); });
    if (m_fireflies->canImport())
        add(u"arrow.down.circle"_s, u"Import from Fireflies"_s, u"history.import.fireflies"_s, true,
            [this] { showFirefliesPicker(); });
    add(u"square.and.arrow.down.on.square"_s, u"Import from other tools…"_s, u"history.import.open"_s,
        entries.importEnabled, [this] { openHistoryImport({}); });
    if (entries.undoShown)
        add(u"arrow.uturn.backward"_s, u"Undo last import"_s, u"history.import.undo-last"_s, entries.undoEnabled,
            [this] { m_history.undoLastImport(); });
    m_menu->addSeparator();
    add(u"trash"_s, u"Clear all history"_s, u"history.menu.clear"_s, entries.clearEnabled,
        [this] { confirmClearAll(); });
}

void HistorySection::showBrowser()
{
    // One browser at a time: a second request while it is open does nothing, and does not change
    // the call selected in it.
    if (m_browser)
        return;
    auto *sheet = new QDialog(window());
    sheet->setObjectName(u"history.browser.sheet"_s);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(u"Past calls"_s);
    sheet->resize(860, 600);
    // The browser draws its own header with "Done", which closes this sheet.
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new LiveHistoryBrowser(m_presentation, m_initialBrowserSelection, false, false, sheet));
    m_browser = sheet;
    // open() returns at once and does not wait for the sheet to close, so code after a
    // showBrowser() call runs while the browser is up.
    sheet->open();
}

FirefliesImportPicker *HistorySection::firefliesPicker() const
{
    return m_firefliesPicker;
}

void HistorySection::showFirefliesPicker()
{
    if (!m_firefliesPicker) {
        auto *sheet = new FirefliesImportPicker(*m_fireflies, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        m_firefliesPicker = sheet;
        sheet->open();
    }
    // Runs on each request, so asking again while the picker is open loads afresh without opening
    // a second one.
    m_fireflies->load();
}

void HistorySection::browserRequested()
{
    // An absent section takes no requests.
    if (!HistorySectionRules::layout(m_history.live(), m_history.sessions().count(), m_history.suggestions().size())
             .shown)
        return;
    // Never over the import sheet: the browser waits until that sheet has closed.
    if (m_importSheet) {
        // Remembered for the import sheet's finished handler, which opens the browser once the
        // sheet is out of the way.
        m_openBrowserAfterImport = true;
        return;
    }
    m_initialBrowserSelection.reset();
    showBrowser();
}

// Starts a new import with its own sheet. Dropped files go straight to the source whose id is
// "file"; with an empty list, or if no source has that id, nothing is chosen or queued beforehand.
void HistorySection::openHistoryImport(const QList<QUrl> &urls)
{
    // An earlier sheet's import is dropped with it.
    // Before the import it shows goes; nothing of the sheet runs this.
    if (HistoryImportSheet *earlier = m_importSheet.data()) {
        m_importSheet = nullptr;
        // Cuts the old sheet's finished connection first, so that its end cannot run the handler
        // below while the import is being replaced.
        earlier->disconnect(this);
        delete earlier;
    }
    m_import = m_history.makeHistoryImportCoordinator();
    if (!urls.isEmpty()) {
        const QList<HistoryImportSource> &sources = HistoryImportSource::all();
        const auto generic = std::find_if(
            sources.cbegin(), sources.cend(), [](const HistoryImportSource &source) { return source.id == u"file"_s; });
        if (generic != sources.cend()) {
            m_import->choose(*generic);
            m_import->add(urls);
        }
    }
    auto *sheet = new HistoryImportSheet(*m_import, window());
    m_importSheet = sheet;
    connect(sheet, &HistoryImportSheet::historyRequested, &m_history, &HistoryFacade::openImportedHistory);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the current sheet may clear the import; a signal from one already replaced is
        // ignored, or it would take the newer import with it.
        if (m_importSheet != sheet)
            return;
        m_importSheet = nullptr;
        sheet->deleteLater();
        m_import.reset();
        if (!m_openBrowserAfterImport)
            return;
        // Cleared as it is used, so closing a later import does not open the browser again.
        m_openBrowserAfterImport = false;
        m_initialBrowserSelection.reset();
        showBrowser();
    });
    sheet->open();
}

void HistorySection::confirmDeletion(const QUuid &id, const QString &storedTitle)
{
    // Both confirmations share m_confirmation, so a new question replaces one still open, of
    // either kind.
    delete m_confirmation.data();
    auto *dialog = new QMessageBox(window());
    dialog->setObjectName(u"history.confirmDelete"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    // The text includes the call's title. As plain text a title such as "<b>Plan</b>" is shown as
    // typed; the default setting could read it as markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(HistorySectionRules::deleteTitle(storedTitle));
    dialog->setInformativeText(HistorySectionRules::deleteMessage());
    QPushButton *remove = dialog->addButton(u"Delete this meeting"_s, QMessageBox::DestructiveRole);
    remove->setObjectName(u"history.confirmDelete.delete"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"history.confirmDelete.cancel"_s);
    // Return presses the default button, so an absent-minded key press cancels. As the only button
    // with the reject role, Cancel also answers Escape.
    dialog->setDefaultButton(cancel);
    // The id is captured by value because the dialog is still open after this function has
    // returned. Closing the dialog in any other way deletes nothing.
    connect(remove, &QAbstractButton::clicked, this, [this, id] { m_history.deleteSession(id); });
    m_confirmation = dialog;
    dialog->open();
}

void HistorySection::confirmClearAll()
{
    delete m_confirmation.data();
    auto *dialog = new QMessageBox(window());
    dialog->setObjectName(u"history.confirmClear"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(u"Remove all history?"_s);
    dialog->setInformativeText(HistorySectionRules::clearAllMessage());
    // The count is read as the dialog opens, and the label keeps it for as long as the question is
    // up.
    QPushButton *remove = dialog->addButton(
        HistorySectionRules::clearAllButton(m_history.historyCount()), QMessageBox::DestructiveRole);
    remove->setObjectName(u"history.confirmClear.remove"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"history.confirmClear.cancel"_s);
    dialog->setDefaultButton(cancel);
    connect(remove, &QAbstractButton::clicked, &m_history, &HistoryFacade::clearAllHistory);
    m_confirmation = dialog;
    dialog->open();
}

// MARK: Dropped files

void HistorySection::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_dropCaption->setVisible(targeted && !m_history.live());
    // isVisible() is also false when the section itself is not on screen, in which case there is
    // nothing to place. Otherwise the caption takes its own size and is centred: 100 px wide in a
    // 300 px section puts it at x = 100. raise() keeps it above rows added later than it.
    if (m_dropCaption->isVisible()) {
        m_dropCaption->adjustSize();
        m_dropCaption->move((width() - m_dropCaption->width()) / 2, 0);
        m_dropCaption->raise();
    }
}

void HistorySection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden caption needs no move, as setDropTargeted() places it at the current width when it
    // is next shown.
    if (m_dropCaption->isVisible())
        m_dropCaption->move((width() - m_dropCaption->width()) / 2, 0);
}

void HistorySection::dragEnterEvent(QDragEnterEvent *event)
{
    // Refused while live: the platform is told the drop failed, and nothing opens.
    if (m_history.live() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void HistorySection::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void HistorySection::dropEvent(QDropEvent *event)
{
    // A drop arrives without a leave event, so the caption has to be taken down here.
    setDropTargeted(false);
    // Checked again although the drag was accepted on entry, since a call may have gone live
    // between the two.
    if (m_history.live() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    openHistoryImport(event->mimeData()->urls());
}

} // namespace velmora

#include "moc_HomePanel.cpp"
