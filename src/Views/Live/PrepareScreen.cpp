/*
 * Builds the home screen's widgets once, then fills them from the home facade. Its change signals
 * go through scheduleRefresh into one queued refresh, which picks the hero meeting, hands it to
 * the later-today list and then updates the other sections. The hero and carried-forward labels
 * are rewritten in place, while the later-today and context rows are built anew each time.
 * Meetings are judged against m_now, taken at construction and again when the screen is shown, so
 * the refreshes in between share one moment.
 */
#include "Views/Live/PrepareScreen.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Models/AppNavigation.h"
#include "Presentation/HomeFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/PaneHeaderText.h"
#include "Presentation/PreparePresentation.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/BrainstormSection.h"
#include "Views/FocusSection.h"
#include "Views/HomePanel.h"
#include "Views/Live/RailScreens.h"
#include "Views/PrepareCalendarView.h"
#include "Views/Recap/RecapSection.h"
#include "Views/SidebarFooter.h"
#include "Views/TintedViews.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace prepare_screen {

constexpr int screenPadding = 22;
constexpr int wideColumnSpacing = 20;
constexpr int rowSpacing = 5;
constexpr int timeColumnWidth = 42;
constexpr int commitmentPadding = 10;
constexpr int commitmentBarWidth = 2;

// A rounded fill behind a row or card, with an optional bar along its leading edge.
class RoundedFill final : public QWidget
{
public:
    RoundedFill(DynamicColor fill, std::optional<DynamicColor> bar)
        : m_fill(fill)
        , m_bar(bar)
    { }

protected:
    // Colours are resolved at each paint rather than stored, so a repaint picks up the colour that
    // applies to the widget then.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(shape, m_fill.resolve(this));
        if (m_bar) {
            // Clipping to the rounded shape makes the bar follow the card's corners; unclipped,
            // its square ends would stick out past them.
            painter.setClipPath(shape);
            // The leading edge is the right one in a right-to-left layout: a card 300 wide then
            // has its bar from 298 to 300.
            const double x = layoutDirection() == Qt::RightToLeft ? width() - commitmentBarWidth : 0;
            painter.fillRect(QRectF(x, 0, commitmentBarWidth, height()), m_bar->resolve(this));
        }
    }

private:
    DynamicColor m_fill;
    std::optional<DynamicColor> m_bar;
};

// The hero card's "recording armed" capsule.
class ArmedChip final : public QWidget
{
public:
    ArmedChip()
    {
        // The font is set on the widget itself so that sizeHint and the painter both use it,
        // letter spacing included. With a font set only while painting, the measured capsule would
        // not fit its text.
        QFont font = systemFont(9.5, QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        setFont(font);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    static QString text() { return u"recording armed"_s; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Leaves 6 px at each side of the text and 2 px above and below. The fixed size policy
        // makes this the capsule's exact size in a layout.
        return { metrics.horizontalAdvance(text()) + 12, metrics.height() + 4 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole stroke inside
        // the widget. A chip of 80 by 16 gets a frame of 79 by 15 with a corner radius of 7.5,
        // which makes its ends half circles.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.setPen(Theme::inkMeta.resolve(this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// For sizes given as a plain QFont: the label is constructed with a font token, and the font is
// then set over it. The label has no parent until a layout takes it in.
ThemedLabel *labelIn(const QString &text, const QFont &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, Typo::callout, color);
    label->setFont(font);
    return label;
}

ThemedLabel *wrappingLabel(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

// Installs the stack as the host's own layout, so call it once per host and not together with
// rowIn. Widgets added to the stack become children of the host. Margins start at zero; a caller
// that wants padding sets it afterwards.
QVBoxLayout *stackIn(QWidget *host, int spacing)
{
    auto *stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

QHBoxLayout *rowIn(QWidget *host, int spacing)
{
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// A context file (a check) or folder (read when asked) the next call will use.
QWidget *contextRow(const QString &name, bool folder)
{
    auto *row = new QWidget;
    auto *line = rowIn(row, Space::s);
    line->addWidget(
        folder ? new SymbolView(u"folder"_s, 10, Theme::inkMeta) : new SymbolView(u"checkmark"_s, 9, Theme::accent), 0,
        Qt::AlignVCenter);
    auto *label = new ThemedLabel(name, Typo::callout, Theme::ink);
    // Together with the stretch below, this shortens a long name instead of letting it push the
    // folder's note out of the row.
    label->setElidesAtEnd(true);
    label->setObjectName(folder ? u"home.context.folder"_s : u"home.context.file"_s);
    line->addWidget(label, 1, Qt::AlignVCenter);
    if (folder)
        line->addWidget(new ThemedLabel(u"at ask time"_s, Typo::caption, Theme::inkMeta), 0, Qt::AlignVCenter);
    return row;
}

} // namespace prepare_screen

PrepareScreen::PrepareScreen(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_home(presentation.home())
    , m_navigation(presentation.navigation())
    , m_now(QDateTime::currentDateTime())
{
    setObjectName(u"screen.home"_s);
    // Lets a click or Tab give the screen itself the keyboard focus, not just the controls in it.
    setFocusPolicy(Qt::StrongFocus);

    m_header = new ScreenHeader(m_navigation, ScreenHeaderText::heading(AppScreen::prepare)->title, QString());
    auto *headerHost = new QWidget;
    auto *headerGrid = new QGridLayout(headerHost);
    headerGrid->setContentsMargins(0, 0, 0, 0);
    headerGrid->addWidget(m_header, 0, 0);
    // The status and account bar lies over the header's trailing edge.
    auto *footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(0, 0, ScreenHeader::trailingPadding, 0);
    footerRow->setSpacing(Space::m);
    // The stretch takes the free width first, so the footer ends up at the trailing edge of the
    // shared grid cell.
    footerRow->addStretch(1);
    footerRow->addWidget(new SidebarFooter(presentation), 0, Qt::AlignVCenter);
    headerGrid->addLayout(footerRow, 0, 0);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"home.scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which is what lets the columns share the available
    // room and leaves only the height to scroll.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setObjectName(u"home.body"_s);
    content->setAutoFillBackground(false);
    auto *padded = prepare_screen::stackIn(content, 0);
    padded->setContentsMargins(prepare_screen::screenPadding, prepare_screen::screenPadding,
        prepare_screen::screenPadding, prepare_screen::screenPadding);
    // A plain QBoxLayout, because its direction is switched at run time when the columns go from
    // side by side to stacked.
    m_columns = new QBoxLayout(QBoxLayout::LeftToRight);
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_main = makeMainColumn();
    m_side = makeSideColumn();
    // The main column takes all the spare width. Aligning both at the top keeps the shorter column
    // at its own height instead of stretching it to match the taller one.
    m_columns->addWidget(m_main, 1, Qt::AlignTop);
    m_columns->addWidget(m_side, 0, Qt::AlignTop);
    padded->addLayout(m_columns);
    padded->addStretch(1);
    scroll->setWidget(content);

    auto *column = prepare_screen::stackIn(this, 0);
    column->addWidget(headerHost);
    column->addWidget(scroll, 1);
    backToLiveOnEscape(this, m_navigation);

    // The signals have the same signature, so one loop can connect them. Data read in refresh
    // whose change signal is not in this list shows up only at the next refresh from another
    // cause.
    for (auto changed : { &HomeFacade::upcomingMeetingsChanged, &HomeFacade::dismissedMeetingIDsChanged,
             &HomeFacade::hasHistoryChanged, &HomeFacade::contextFileNamesChanged,
             &HomeFacade::contextFolderNamesChanged, &HomeFacade::lastStructuredArtifactChanged })
        connect(&m_home, changed, this, &PrepareScreen::scheduleRefresh);
    // Called directly because resizeEvent acts only when the narrow flag flips. Without this call,
    // a screen that is wide from its first resize would match the flag's initial false and never
    // get its spacing or side column width.
    placeColumns();
    // Run at once rather than queued, so the sections hold their data and the right visibility
    // before the screen is first shown.
    refresh();
}

PrepareScreen::~PrepareScreen() = default;

QWidget *PrepareScreen::makeMainColumn()
{
    auto *column = new QWidget;
    column->setObjectName(u"home.main"_s);
    auto *stack = prepare_screen::stackIn(column, Space::l);
    stack->addWidget(new FocusSection(m_presentation));
    // The hero card and the empty state below it are both built and kept; showHero makes exactly
    // one of them visible, and the layout leaves no gap for the other.
    m_hero = makeHeroCard();
    stack->addWidget(m_hero);
    m_empty = new RecapSection(u"Nothing scheduled"_s, std::nullopt, std::nullopt);
    m_empty->setObjectName(u"home.nothingScheduled"_s);
    m_empty->setContent(
        prepare_screen::wrappingLabel(u"When a calendar call is coming up it lands here, with its goal and the "
                                      u"context it will use. Connect Google Workspace in Settings to fill this in."_s,
            Typo::sidebarBody, Theme::inkSecondary));
    stack->addWidget(m_empty);
    m_later = new RecapSection(u"Later today"_s, 0, std::nullopt);
    m_later->setObjectName(u"home.laterToday"_s);
    stack->addWidget(m_later);
    return column;
}

// The labels start out empty and are filled by showHero. Only the time, title and attendees belong
// to the meeting; the goal card works on the composer and stays the same whichever meeting is the
// hero.
QWidget *PrepareScreen::makeHeroCard()
{
    auto *card = new CardModifier(Space::l, Radius::m, Theme::surface);
    card->setObjectName(u"home.hero"_s);
    auto *content = new QWidget;
    auto *stack = prepare_screen::stackIn(content, Space::m);

    auto *top = new QWidget;
    auto *topRow = prepare_screen::rowIn(top, Space::s);
    m_heroTime = prepare_screen::labelIn(QString(), systemFont(11, QFont::Medium, true), Theme::accentText);
    m_heroTime->setObjectName(u"home.hero.time"_s);
    topRow->addWidget(m_heroTime, 0, Qt::AlignVCenter);
    topRow->addWidget(new prepare_screen::ArmedChip, 0, Qt::AlignVCenter);
    topRow->addStretch(1);
    stack->addWidget(top);

    m_heroTitle = prepare_screen::labelIn(QString(), systemFont(21, QFont::Medium), Theme::ink);
    m_heroTitle->setObjectName(u"home.hero.title"_s);
    m_heroTitle->setWordWrap(true);
    stack->addWidget(m_heroTitle);
    m_heroAttendees = prepare_screen::labelIn(QString(), systemFont(11.5, QFont::Normal), Theme::inkMeta);
    m_heroAttendees->setObjectName(u"home.hero.attendees"_s);
    m_heroAttendees->setElidesAtEnd(true);
    stack->addWidget(m_heroAttendees);
    stack->addWidget(new Hairline(false, false));
    stack->addWidget(new GoalCard(m_presentation.composer()));
    card->setContent(content);
    return card;
}

QWidget *PrepareScreen::makeSideColumn()
{
    auto *column = new QWidget;
    column->setObjectName(u"home.side"_s);
    auto *stack = prepare_screen::stackIn(column, Space::l);
    stack->addWidget(new NewCallButton(m_presentation));

    auto *practice = new StyledButton(
        QuietButtonStyle { false }, u"Try a short practice recording"_s, u"home.practiceRecording"_s);
    connect(practice, &QAbstractButton::clicked, &m_presentation.recording(), &RecordingFacade::beginPracticeRecording);
    // Left alignment keeps the button at its own width; without it the layout could stretch it
    // across the column.
    stack->addWidget(practice, 0, Qt::AlignLeft);
    m_practice = practice;

    // The context, the carried commitment and the start button form a group of their own, so they
    // can be spaced differently from the rest of the column.
    auto *preparation = new QWidget;
    auto *group = prepare_screen::stackIn(preparation, Space::xl);
    m_context = new RecapSection(u"Context it will use"_s, std::nullopt, std::nullopt);
    m_context->setObjectName(u"home.context"_s);
    group->addWidget(m_context);

    m_carried = new RecapSection(u"Carried forward"_s, std::nullopt, std::nullopt);
    m_carried->setObjectName(u"home.carriedForward"_s);
    auto *card = new prepare_screen::RoundedFill(Theme::accentTint, Theme::accent);
    auto *cardStack = prepare_screen::stackIn(card, 4);
    cardStack->setContentsMargins(prepare_screen::commitmentPadding, prepare_screen::commitmentPadding,
        prepare_screen::commitmentPadding, prepare_screen::commitmentPadding);
    m_carriedWhat = prepare_screen::labelIn(QString(), systemFont(13, QFont::Normal), Theme::ink);
    m_carriedWhat->setWordWrap(true);
    m_carriedWhat->setObjectName(u"home.carriedForward.what"_s);
    cardStack->addWidget(m_carriedWhat);
    m_carriedCaption = new ThemedLabel(QString(), Typo::caption, Theme::inkMeta);
    m_carriedCaption->setObjectName(u"home.carriedForward.caption"_s);
    cardStack->addWidget(m_carriedCaption);
    m_carried->setContent(card);
    group->addWidget(m_carried);

    auto *start = new QWidget;
    auto *startStack = prepare_screen::stackIn(start, Space::s);
    auto *startButton
        = new StyledButton(PrimaryButtonStyle {}, u"Start when the call starts"_s, u"home.startWhenCallStarts"_s);
    startButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The handler only switches to the live screen; it does not itself begin a recording.
    connect(
        startButton, &QAbstractButton::clicked, &m_navigation, [this] { m_navigation.showScreen(AppScreen::live); });
    startStack->addWidget(startButton);
    startStack->addWidget(prepare_screen::wrappingLabel(
        u"Brindove detects the call, asks once, and records both sides."_s, Typo::caption, Theme::inkMeta));
    group->addWidget(start);
    stack->addWidget(preparation);

    stack->addWidget(new HistorySection(m_presentation));
    return column;
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They are passed over, so they neither move m_now nor report the screen as shown.
void PrepareScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Must come before the refresh, which picks the hero and today's remaining calls by this time.
    m_now = QDateTime::currentDateTime();
    refresh();
    m_home.reportShown();
}

void PrepareScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The columns are placed again only when the width crosses the limit, not on each resize step.
    // The limit itself counts as wide: 760 is side by side, 759 stacked.
    if ((width() < stackBelowWidth) != m_narrow)
        placeColumns();
}

void PrepareScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas.resolve(this));
}

// Sets the flag, the direction, the spacing and the side column's width together. On a screen 1000
// wide with no vertical scroll bar, the padding leaves 956; the side column takes 340 and the gap
// 20, so the main column gets 596.
void PrepareScreen::placeColumns()
{
    m_narrow = width() < stackBelowWidth;
    m_columns->setDirection(m_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_columns->setSpacing(m_narrow ? Space::l : prepare_screen::wideColumnSpacing);
    if (m_narrow) {
        // Undoes setFixedWidth, which pins both the minimum and the maximum. Resetting only one of
        // them would keep the stacked side column from following the full width.
        m_side->setMinimumWidth(0);
        m_side->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_side->setFixedWidth(sideColumnWidth);
    }
}

void PrepareScreen::scheduleRefresh()
{
    // One rebuild for all the properties one store change announced.
    if (m_refreshQueued)
        return;
    // Three signals in a row thus lead to one refresh: the first queues it and the other two
    // return early.
    m_refreshQueued = true;
    // The queued call runs once control is back in the event loop. If the facade signals while a
    // row's button is being clicked, the rebuild of that row therefore waits until the click
    // handler has returned. A call still pending when the screen is destroyed is dropped.
    QMetaObject::invokeMethod(this, &PrepareScreen::refresh, Qt::QueuedConnection);
}

void PrepareScreen::refresh()
{
    // Cleared first, so that a change announced during the rebuild queues another pass instead of
    // being lost. When showEvent refreshes directly while a call is pending, that call still runs
    // and merely repeats the work.
    m_refreshQueued = false;
    const QList<UpcomingMeeting> meetings = m_home.upcomingMeetings();
    const QSet<QString> dismissed = m_home.dismissedMeetingIDs();
    m_header->setSubtitle(PreparePresentation::headerLine(meetings, dismissed, m_now, QTimeZone::systemTimeZone()));
    // Chosen once and passed to both methods below, so the card and the list agree on which
    // meeting is the hero.
    const std::optional<UpcomingMeeting> hero = PreparePresentation::hero(meetings, dismissed, m_now);
    showHero(hero);
    showLaterToday(hero);
    m_practice->setVisible(!m_home.hasHistory());
    showContext();
    showCarriedForward();
}

void PrepareScreen::showHero(const std::optional<UpcomingMeeting> &hero)
{
    // Emptied when there is no hero, so heroMeetingID() does not go on naming an earlier meeting.
    m_heroMeetingID = hero ? hero->id : QString();
    m_hero->setVisible(hero.has_value());
    m_empty->setVisible(!hero);
    // The labels keep their old text from here on, which does not show because the whole card is
    // hidden.
    if (!hero)
        return;
    m_heroTime->setText(PreparePresentation::timeText(hero->start));
    m_heroTitle->setText(hero->title);
    m_heroAttendees->setText(PreparePresentation::attendeeLine(hero->attendees));
    // Hiding the empty line also removes its spacing, so the title sits directly above the
    // separator.
    m_heroAttendees->setVisible(!hero->attendees.isEmpty());
}

// Builds a complete new list of rows on each call and hands it to the section at the end. This
// also happens with no items, so rows from an earlier refresh do not linger in the hidden section.
void PrepareScreen::showLaterToday(const std::optional<UpcomingMeeting> &hero)
{
    const QList<PreparePresentation::LaterTodayItem> items = PreparePresentation::laterToday(
        m_home.upcomingMeetings(), hero, m_now, m_home.dismissedMeetingIDs(), QTimeZone::systemTimeZone());
    m_later->setVisible(!items.isEmpty());
    m_later->setCount(int(items.size()));
    auto *rows = new QWidget;
    auto *stack = prepare_screen::stackIn(rows, prepare_screen::rowSpacing);
    for (const PreparePresentation::LaterTodayItem &item : items) {
        auto *row = new prepare_screen::RoundedFill(Theme::surface, std::nullopt);
        row->setObjectName(u"home.laterToday.row"_s);
        // Ties the row to its meeting, since all rows carry the same object name.
        row->setProperty("meetingID", item.meeting.id);
        auto *line = prepare_screen::rowIn(row, Space::s);
        line->setContentsMargins(10, 7, 10, 7);
        auto *time = prepare_screen::labelIn(
            PreparePresentation::timeText(item.meeting.start), systemFont(11, QFont::Normal, true), Theme::inkMeta);
        // One fixed width for the time column makes the titles of all rows start at the same
        // place, and the right alignment lines up the ends of the times.
        time->setFixedWidth(prepare_screen::timeColumnWidth);
        time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(time, 0, Qt::AlignVCenter);
        auto *title
            = new ThemedLabel(item.meeting.title, Typo::callout, item.isDismissed ? Theme::inkTertiary : Theme::ink);
        title->setObjectName(u"home.laterToday.title"_s);
        title->setElidesAtEnd(true);
        // A dismissed meeting that is still in the list stays visible but struck through, and
        // offers Undo in place of Prepare and the dismiss button.
        if (item.isDismissed) {
            QFont struck = title->font();
            struck.setStrikeOut(true);
            title->setFont(struck);
        }
        line->addWidget(title, 1, Qt::AlignVCenter);
        line->addSpacing(Space::s);
        // The click handlers need their own copy: item refers into a list that is gone when this
        // method returns, long before a click.
        const QString id = item.meeting.id;
        if (item.isDismissed) {
            auto *undo = new StyledButton(QuietButtonStyle { true }, u"Undo"_s, u"home.laterToday.undo"_s);
            connect(undo, &QAbstractButton::clicked, &m_home, [this, id] { m_home.restoreMeeting(id); });
            line->addWidget(undo, 0, Qt::AlignVCenter);
        } else {
            auto *prepare = new StyledButton(QuietButtonStyle { true }, u"Prepare"_s, u"home.laterToday.prepare"_s);
            // The sheet is opened without the row's meeting, so each row's button leads to the
            // same sheet.
            connect(prepare, &QAbstractButton::clicked, this, &PrepareScreen::openPrepareSheet);
            line->addWidget(prepare, 0, Qt::AlignVCenter);
            auto *dismiss = new StyledButton(
                IconButtonStyle { 18 }, PreparePresentation::dismissLabel(item.meeting), u"home.laterToday.dismiss"_s);
            dismiss->setSymbol(u"xmark"_s);
            dismiss->setToolTip(u"Not this one"_s);
            connect(dismiss, &QAbstractButton::clicked, &m_home, [this, id] { m_home.dismissMeeting(id); });
            line->addWidget(dismiss, 0, Qt::AlignVCenter);
        }
        stack->addWidget(row);
    }
    m_later->setContent(rows);
}

// Lists the files first, then the folders, each up to its own limit; names past the limit are left
// out without a note. With no sources at all the section stays visible, because it also holds the
// button that adds one.
void PrepareScreen::showContext()
{
    auto *list = new QWidget;
    auto *stack = prepare_screen::stackIn(list, prepare_screen::rowSpacing);
    // mid() returns what there is when the list is shorter than the limit, so no length check is
    // needed.
    for (const QString &name : m_home.contextFileNames().mid(0, PreparePresentation::shownContextFiles))
        stack->addWidget(prepare_screen::contextRow(name, false));
    for (const QString &name : m_home.contextFolderNames().mid(0, PreparePresentation::shownContextFolders))
        stack->addWidget(prepare_screen::contextRow(name, true));
    stack->addSpacing(3);
    auto *add = new StyledButton(QuietButtonStyle { true }, u"Add a source"_s, u"home.addSource"_s);
    connect(add, &QAbstractButton::clicked, &m_navigation, [this] { m_navigation.showScreen(AppScreen::context); });
    stack->addWidget(add, 0, Qt::AlignLeft);
    m_context->setContent(list);
}

void PrepareScreen::showCarriedForward()
{
    const QList<RecapModel::Commitment> carried = PreparePresentation::carriedForward(m_home.lastStructuredArtifact());
    m_carried->setVisible(!carried.isEmpty());
    // The return is needed as well as the hiding: first() below requires a list that is not empty.
    if (carried.isEmpty())
        return;
    // The note is made from the number of all carried commitments, while the text and caption show
    // only the first. With three carried, the card holds one commitment and the note is built from
    // 3.
    m_carried->setNote(PreparePresentation::carriedForwardNote(carried.size()));
    m_carriedWhat->setText(carried.first().what);
    m_carriedCaption->setText(PreparePresentation::commitmentCaption(carried.first()));
}

// Null when no sheet exists: the guarded pointer clears itself when the sheet is deleted.
PrepareCalendarView *PrepareScreen::prepareSheet() const
{
    return m_sheet;
}

void PrepareScreen::openPrepareSheet()
{
    // A second click brings the existing sheet forward instead of opening another one on top of
    // it.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    // Opened with no workspace lease; whatever it changes reaches this screen through the store.
    m_sheet = new PrepareCalendarView(m_presentation, window());
    // The sheet's parent is the top-level window rather than this screen, so it blocks that window
    // and is not tied to this screen's visibility.
    m_sheet->setWindowModality(Qt::WindowModal);
    // Deleting the sheet on close is what empties m_sheet; if it were merely hidden, the next
    // click would only raise the hidden sheet and nothing would appear.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

} // namespace velmora

#include "moc_PrepareScreen.cpp"
