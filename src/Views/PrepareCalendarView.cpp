/*
 * Shows the sheet that saves the current context files and notes for a coming call, either a
 * meeting picked from the calendar or a call named and timed by hand. The widgets are built once;
 * follow() then reads the facades and the input fields again after a change and updates the rows,
 * the visible calendar block, the buttons and the sheet's size. PrepareSheetPolicy decides which
 * block to show and whether saving is possible. The pick is held both in m_selected and as the
 * context facade's preparing event, so code that sets or clears one has to deal with the other.
 * Meetings are loaded on the first show.
 */
#include "Views/PrepareCalendarView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Models/Coding/JsonCoding.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/PrepFacade.h"
#include "Presentation/PrepareSheetPolicy.h"
#include "Presentation/Presentation.h"
#include "Views/FixedWidthSheet.h"
#include "Views/MainWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Cap on the height of the meeting list; a longer list scrolls instead of making the sheet taller.
constexpr int prepListMaxHeight = 240;
constexpr FontToken prepCaptionMedium { Typo::caption.size, QFont::Medium };
constexpr FontToken prepTitleMedium { Typo::callout.size, QFont::Medium };

// One meeting of the picker: title over start, "Prepared" at the trailing edge; tinted and
// outlined in the accent while selected.
class PrepEventRow final : public QAbstractButton
{
public:
    PrepEventRow(const UpcomingMeeting &meeting, QWidget *parent)
        : QAbstractButton(parent)
        , m_badge(new ThemedLabel(u"Prepared"_s, Typo::caption, Theme::accentText, this))
    {
        setObjectName(u"prepare.event"_s);
        setAccessibleName(meeting.title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
        row->setSpacing(Space::s);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        auto *title = new ThemedLabel(meeting.title, prepTitleMedium, Theme::ink, this);
        // The title is outside text, so characters such as <b> in it must be shown as they are and
        // not read as markup.
        title->setTextFormat(Qt::PlainText);
        title->setElidesAtEnd(true);
        auto *start
            = new ThemedLabel(PrepareSheetPolicy::startText(meeting.start), Typo::caption, Theme::inkTertiary, this);
        text->addWidget(title);
        text->addWidget(start);
        row->addLayout(text, 1);
        row->addWidget(m_badge, 0, Qt::AlignTop);
        // Mouse events pass through the labels to the row, so a click on the title, the start or
        // the badge presses the button like a click beside them.
        for (QWidget *child :
            { static_cast<QWidget *>(title), static_cast<QWidget *>(start), static_cast<QWidget *>(m_badge) })
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The row widens with the list but keeps the height its layout asks for, so spare height
        // goes to the stretch after the rows.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setMarks(const PrepareSheetPolicy::RowMarks &marks)
    {
        m_badge->setVisible(marks.prepared);
        // The selection is painted by paintEvent(), so a change needs update(). The comparison
        // spares unchanged rows a repaint, as follow() marks each row on every run.
        if (m_selected != marks.selected) {
            m_selected = marks.selected;
            update();
        }
    }
    bool isMarkedSelected() const { return m_selected; }
    // isHidden() reports the badge's own setting. isVisible() would also be false whenever the
    // sheet itself is not on screen.
    bool isMarkedPrepared() const { return !m_badge->isHidden(); }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-pixel outline on whole pixels: in a row 200 wide the
        // path runs from 0.5 to 199.5, so the stroke stays inside the widget and sharp.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(frame, Radius::s, Radius::s);
        painter.fillPath(
            shape, m_selected ? withOpacity(Theme::accent.resolve(this), 0.12) : Theme::surface.resolve(this));
        painter.setPen(QPen(m_selected ? Theme::accent.resolve(this) : Theme::hairline.resolve(this), 1));
        painter.drawPath(shape);
        if (hasFocus())
            paintFocusRing(this, 2);
    }

private:
    ThemedLabel *m_badge;
    bool m_selected = false;
};

} // namespace

// m_createdAt is read once and the proposed start is 3600 seconds later: a sheet built at 14:20
// offers 15:20. Since m_start's initialiser uses it, m_createdAt must stay declared before
// m_start. m_manualID is also made once, so a call entered by hand keeps one id however often
// saveTarget() runs.
PrepareCalendarView::PrepareCalendarView(Presentation &presentation, QWidget *parent)
    : QDialog(parent)
    , m_context(presentation.context())
    , m_prep(presentation.prep())
    , m_createdAt(QDateTime::currentDateTime())
    , m_manualID(json::uuidString(QUuid::createUuid()))
    , m_connectRow(new RoundedFill(Theme::surface, Radius::s, this))
    , m_loading(new QProgressBar(this))
    , m_empty(new ThemedLabel(u"No timed events in this window."_s, Typo::caption, Theme::inkTertiary, this))
    , m_list(new QScrollArea(this))
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
    , m_nameCaption(new ThemedLabel(QString(), prepCaptionMedium, Theme::inkSecondary, this))
    , m_name(new QLineEdit(this))
    , m_start(new QDateTimeEdit(m_createdAt.addSecs(3600), this))
    , m_autoApply(new QCheckBox(u"Apply automatically when this call starts"_s, this))
    , m_failure(new ThemedLabel(QString(), Typo::caption, Theme::danger, this))
    , m_moreWeeks(new StyledButton(QuietButtonStyle {}, u"Show more weeks"_s, u"prepare.moreWeeks"_s, this))
    , m_save(new StyledButton(QuietButtonStyle { true }, u"Save preparation"_s, u"prepare.save"_s, this))
{
    setObjectName(u"prepare.sheet"_s);
    setWindowTitle(u"Prepare a call"_s);
    setWindowModality(Qt::WindowModal);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    stack->setSpacing(Space::l);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    header->addWidget(new SymbolView(u"calendar.badge.plus"_s, 18, Theme::ink, this));
    header->addWidget(new ThemedLabel(u"Prepare a call"_s, Typo::title, Theme::ink, this), 1);
    stack->addLayout(header);
    auto *explanation = new ThemedLabel(
        u"The files and notes in Context are saved for that call — they will be waiting when it starts."_s,
        Typo::callout, Theme::inkSecondary, this);
    explanation->setWordWrap(true);
    stack->addWidget(explanation);

    // The calendar block: one of the connect row, the progress indicator, the empty text, the list.
    auto *connect = new QHBoxLayout(m_connectRow);
    connect->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    connect->setSpacing(Space::s);
    auto *connectText
        = new ThemedLabel(u"Connect Google Workspace with Calendar enabled to pick from your upcoming events."_s,
            Typo::caption, Theme::inkTertiary, m_connectRow);
    connectText->setWordWrap(true);
    connect->addWidget(connectText, 1);
    auto *connectButton
        = new StyledButton(QuietButtonStyle {}, u"Connect Calendar"_s, u"prepare.connectCalendar"_s, m_connectRow);
    connect->addWidget(connectButton, 0, Qt::AlignVCenter);
    stack->addWidget(m_connectRow);
    m_loading->setObjectName(u"prepare.loading"_s);
    m_loading->setAccessibleName(u"Loading events"_s);
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedSize(120, 6);
    stack->addWidget(m_loading);
    stack->addWidget(m_empty);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(Space::xs);
    m_list->setObjectName(u"prepare.events"_s);
    // Passes ownership of m_rows, created without a parent, to the scroll area. Its layout already
    // exists at this point, which setWidget() requires.
    m_list->setWidget(m_rows);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which switches the fill on for the widget it is given; the
    // rows would otherwise cover the sheet's background.
    m_rows->setAutoFillBackground(false);
    stack->addWidget(m_list);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(Space::xs);
    nameBlock->addWidget(m_nameCaption);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(Space::s);
    m_name->setObjectName(u"prepare.name"_s);
    m_name->setAccessibleName(u"Name the call"_s);
    m_name->setPlaceholderText(u"Quarterly review with Dana"_s);
    nameRow->addWidget(m_name, 1);
    m_start->setObjectName(u"prepare.start"_s);
    m_start->setAccessibleName(u"Start"_s);
    m_start->setCalendarPopup(true);
    m_start->setDisplayFormat(PrepareSheetPolicy::pickerFormat());
    nameRow->addWidget(m_start);
    nameBlock->addLayout(nameRow);
    stack->addLayout(nameBlock);

    m_autoApply->setObjectName(u"prepare.autoApply"_s);
    m_autoApply->setAccessibleName(m_autoApply->text());
    m_autoApply->setFont(Typo::font(Typo::caption));
    stack->addWidget(m_autoApply);
    m_failure->setObjectName(u"prepare.failure"_s);
    m_failure->setWordWrap(true);
    // Takes no room in the layout until save() fails and shows it.
    m_failure->hide();
    stack->addWidget(m_failure);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Space::s);
    buttons->addWidget(m_moreWeeks);
    buttons->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"prepare.cancel"_s, this);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    stack->addLayout(buttons);

    // The layout variable named connect hides QObject::connect() in this scope, so the calls from
    // here on are qualified.
    QObject::connect(connectButton, &QAbstractButton::clicked, this, &PrepareCalendarView::settingsRequested);
    // Looks upwards for the nearest MainWindow and passes the settings request on to it. With none
    // above, the signal reaches just those who connect to it themselves.
    for (QWidget *ancestor = parent; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *main = qobject_cast<MainWindow *>(ancestor)) {
            QObject::connect(this, &PrepareCalendarView::settingsRequested, main, &MainWindow::settingsRequested);
            break;
        }
    }
    QObject::connect(m_moreWeeks, &QAbstractButton::clicked, &m_prep, &PrepFacade::showMoreWeeks);
    QObject::connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    QObject::connect(m_save, &QAbstractButton::clicked, this, &PrepareCalendarView::save);
    // Only the user's own edits clear the picked event; emptying the field after a pick does not.
    QObject::connect(m_name, &QLineEdit::textEdited, this, [this] {
        // Either copy of the pick may be set, so both are tested. The guard also keeps ordinary
        // typing, with nothing picked, from calling the facade for each letter.
        if (m_selected || m_context.preparingEvent()) {
            m_selected.reset();
            m_prep.clearSelectedEvent();
            follow();
        }
    });
    // Unlike textEdited, this signal also comes when code changes the text, so the save target is
    // worked out again in both cases.
    QObject::connect(m_name, &QLineEdit::textChanged, this, [this] { follow(); });
    QObject::connect(m_start, &QDateTimeEdit::dateTimeChanged, this, [this] { follow(); });

    m_notifiers << m_context.bindablePrepMeetings().addNotifier([this] { follow(); })
                << m_context.bindablePrepLoading().addNotifier([this] { follow(); })
                << m_context.bindablePreparingEvent().addNotifier([this] {
                       // Takes over a pick that was changed outside this sheet, so that the marked
                       // row and the save target follow it.
                       m_selected = m_context.preparingEvent();
                       follow();
                   })
                << m_prep.bindablePreparedEventIDs().addNotifier([this] { follow(); })
                << m_prep.bindableGoogleHasCalendarScope().addNotifier([this] { follow(); })
                << m_prep.bindableTotalContextChars().addNotifier([this] { follow(); });
    // A meeting already being prepared when the sheet is built triggers no notifier, so it is read
    // here before the first follow().
    m_selected = m_context.preparingEvent();
    follow();
}

PrepareCalendarView::~PrepareCalendarView() = default;

// Gathers the pick, the typed name, the chosen start and the fixed id for the policy. follow() and
// save() both go through here, so the button's state and the saved target rest on the same input.
// An empty result means there is nothing to save for.
std::optional<UpcomingMeeting> PrepareCalendarView::saveTarget() const
{
    return PrepareSheetPolicy::saveTarget(m_selected, m_name->text(), m_start->dateTime(), m_manualID);
}

void PrepareCalendarView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events can come more than once, for instance when a minimized window is restored. The
    // flag is set before the call, so a further one cannot start a second initial load.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        m_prep.loadMeetings(m_initialLease);
    }
}

// accept() and reject() both hide the dialog, so the pick is dropped here after saving and
// cancelling alike. save() calls accept() only once savePreparation() has returned, so the target
// is no longer needed by then.
void PrepareCalendarView::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    m_selected.reset();
    m_prep.clearSelectedEvent();
}

void PrepareCalendarView::rebuildRows()
{
    // Deleting a layout item does not delete its widget, so both go. The stretch at the end has no
    // widget, and deleting a null pointer does nothing.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The list the rows stand for. follow() compares against it to decide on a rebuild and looks
    // meetings up in it by row index.
    m_rowsFor = m_context.prepMeetings();
    for (const UpcomingMeeting &meeting : m_rowsFor) {
        auto *row = new PrepEventRow(meeting, m_rows);
        // The meeting is captured by value: the loop's reference points into m_rowsFor, which the
        // next rebuild replaces.
        QObject::connect(row, &QAbstractButton::clicked, this, [this, meeting] {
            m_selected = meeting;
            m_prep.selectEvent(meeting);
            m_name->clear();
            // Needed even after clear(), which emits no textChanged when the field was already
            // empty.
            follow();
        });
        m_rowsLayout->addWidget(row);
    }
    // Added last, so that layout index and m_rowsFor index name the same meeting; a stretch in
    // front would shift the marks by one.
    m_rowsLayout->addStretch(1);
}

// Brings the sheet in line with the current state. The order matters: rows are rebuilt before they
// are marked by index, and the sheet is fitted last, when it is settled which blocks are visible.
void PrepareCalendarView::follow()
{
    const bool scope = m_prep.googleHasCalendarScope();
    const QList<UpcomingMeeting> meetings = m_context.prepMeetings();
    // Rebuilding only for a different list keeps the rows, and with them the keyboard focus, while
    // the user types or picks. With no meetings at the start both lists are empty and no row is
    // made.
    if (meetings != m_rowsFor)
        rebuildRows();
    const std::optional<UpcomingMeeting> &selected = m_selected;
    const QSet<QString> prepared = m_prep.preparedEventIDs();
    for (int index = 0; index < m_rowsLayout->count(); ++index)
        if (auto *row = dynamic_cast<PrepEventRow *>(m_rowsLayout->itemAt(index)->widget()))
            row->setMarks(PrepareSheetPolicy::rowMarks(m_rowsFor.at(index), selected, prepared));

    using Block = PrepareSheetPolicy::CalendarBlock;
    const Block block = PrepareSheetPolicy::calendarBlock(scope, m_context.prepLoading(), meetings.isEmpty());
    // The four widgets are compared with one value, so no two of them are visible together.
    m_connectRow->setVisible(block == Block::connectRow);
    m_loading->setVisible(block == Block::loading);
    m_empty->setVisible(block == Block::empty);
    m_list->setVisible(block == Block::list);
    if (block == Block::list) {
        m_rows->adjustSize();
        // Rows that need 150 pixels get a list of 150; rows that need 400 get 240 and a scroll
        // bar.
        m_list->setFixedHeight(std::min(m_rowsLayout->sizeHint().height(), prepListMaxHeight));
    }
    m_nameCaption->setText(PrepareSheetPolicy::nameCaption(scope));
    m_moreWeeks->setVisible(scope);

    // One target and one character count feed both checks below. This is why the name, the start
    // and totalContextChars() each trigger follow().
    const std::optional<UpcomingMeeting> target = saveTarget();
    const qint64 chars = m_prep.totalContextChars();
    m_autoApply->setEnabled(PrepareSheetPolicy::autoApplyEnabled(target, chars));
    m_save->setEnabled(PrepareSheetPolicy::saveEnabled(target, chars));
    fitSheetToWidth(this, sheetWidth);
}

void PrepareCalendarView::save()
{
    // A local copy, so notifiers that run during savePreparation() and change m_selected cannot
    // alter what is being saved.
    const std::optional<UpcomingMeeting> target = saveTarget();
    // With no target the sheet closes and savePreparation() is not called.
    if (!target) {
        accept();
        return;
    }
    // The checkbox alone does not settle automatic applying; the policy also gets the target. The
    // sheet closes only if the facade reports success.
    if (m_prep.savePreparation(*target, PrepareSheetPolicy::savedAutoApply(*target, m_autoApply->isChecked()))) {
        accept();
        return;
    }
    // Nothing was saved: say so and keep what the user chose.
    m_failure->setText(PrepareSheetPolicy::saveFailureText());
    m_failure->show();
    // The message has just become visible and may wrap, so the sheet's size is worked out again;
    // no input changed, so follow() is not needed.
    fitSheetToWidth(this, sheetWidth);
}

} // namespace velmora

#include "moc_PrepareCalendarView.cpp"
