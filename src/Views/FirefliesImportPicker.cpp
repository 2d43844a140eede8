/*
 * Shows a list of past meetings in a fixed-size dialog and imports the one the user clicks. The
 * picker keeps no listing of its own: rebuild reads meetings, error and busy state from the facade
 * and fills the body with one of four states. Facade signals lead back to rebuild through a
 * zero-delay timer, so a button's click calls the facade and the new look follows from its
 * signals. A row takes its import action as a callback; the dialog accepts itself once an import
 * reports that it was saved.
 */
#include "Views/FirefliesImportPicker.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/FirefliesPickerFacade.h"
#include "Presentation/FirefliesPickerText.h"
#include "Views/ThemedWidgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int pickerWidth = 460;
constexpr int pickerHeight = 420;
constexpr FontToken pickerTitleFont { 14, QFont::DemiBold };
constexpr FontToken pickerLeadFont { 11, QFont::Normal };
constexpr FontToken pickerStateFont { 12, QFont::Normal };
constexpr FontToken pickerRowTitleFont { 12, QFont::Medium };
constexpr FontToken pickerRowSubtitleFont { 10, QFont::Normal };

ThemedLabel *plainWrapping(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    // Outside text: never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

FirefliesMeetingRow::FirefliesMeetingRow(
    const FirefliesPastCalls::MeetingSummary &meeting, bool disabled, std::function<void()> onImport, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(new SymbolView(u"arrow.down.circle"_s, 12, Theme::inkTertiary, this))
{
    setObjectName(u"fireflies.picker.row."_s + meeting.id);
    setEnabled(!disabled);
    setToolTip(QString::fromUtf16(FirefliesPickerText::rowHelp));
    setAccessibleName(FirefliesPickerText::accessibleName(meeting));
    setAccessibleDescription(QString::fromUtf16(FirefliesPickerText::rowHint));
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, 6, Space::s, 6);
    row->setSpacing(Space::s);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *title = new ThemedLabel(FirefliesPickerText::displayTitle(meeting), pickerRowTitleFont, Theme::ink, this);
    title->setObjectName(u"fireflies.picker.row.title"_s);
    title->setTextFormat(Qt::PlainText);
    title->setElidesAtEnd(true);
    // The label lets mouse events through, so a press on the text lands on the button itself.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    // A meeting without a subtitle gets no second label, so no blank line is left under the title.
    if (const QString subtitle = FirefliesPickerText::subtitle(meeting); !subtitle.isEmpty()) {
        auto *line = new ThemedLabel(subtitle, pickerRowSubtitleFont, Theme::inkTertiary, this);
        line->setObjectName(u"fireflies.picker.row.subtitle"_s);
        line->setTextFormat(Qt::PlainText);
        line->setElidesAtEnd(true);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(line);
    }
    row->addLayout(texts, 1);
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    // onImport is called untested, so it has to hold a function; an empty one would throw.
    connect(this, &QAbstractButton::clicked, this, [onImport = std::move(onImport)] { onImport(); });
}

FirefliesMeetingRow::~FirefliesMeetingRow() = default;

QSize FirefliesMeetingRow::sizeHint() const
{
    // With the Fixed vertical policy this is the row's actual height: its content plus the 6-pixel
    // margins above and below.
    return layout()->sizeHint();
}

void FirefliesMeetingRow::setHovering(bool hovering)
{
    // Disabling wins over the pointer, while a request to clear the highlight goes through in any
    // case.
    hovering = hovering && isEnabled();
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_symbol->setColor(hovering ? Theme::accentText : Theme::inkTertiary);
    update();
}

void FirefliesMeetingRow::enterEvent(QEnterEvent *event)
{
    setHovering(rect().contains(event->position().toPoint()));
    QAbstractButton::enterEvent(event);
}

void FirefliesMeetingRow::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void FirefliesMeetingRow::paintEvent(QPaintEvent *)
{
    // QAbstractButton draws nothing itself; labels and symbol are child widgets painted over this
    // plate, so an idle row needs no painting.
    if (!m_hovering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, Theme::surfaceHover.resolve(this));
}

FirefliesImportPicker::FirefliesImportPicker(FirefliesPickerFacade &facade, QWidget *parent)
    : QDialog(parent)
    , m_facade(facade)
{
    setObjectName(u"fireflies.picker.sheet"_s);
    setWindowTitle(QString::fromUtf16(FirefliesPickerText::title));
    setFixedSize(pickerWidth, pickerHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::m);
    auto *header = new QHBoxLayout;
    auto *heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(new ThemedLabel(QString::fromUtf16(FirefliesPickerText::title), pickerTitleFont, Theme::ink));
    heading->addWidget(
        plainWrapping(QString::fromUtf16(FirefliesPickerText::lead), pickerLeadFont, Theme::inkTertiary));
    header->addLayout(heading, 1);
    auto *done = new StyledButton(QuietButtonStyle { false }, tr("Done"), u"fireflies.picker.done"_s);
    // Escape rejects the dialog, as "Done" does.
    connect(done, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(done, 0, Qt::AlignTop);
    column->addLayout(header);

    // m_body stays for the dialog's life; rebuild replaces the single state widget inside its
    // layout.
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body, 1);

    // One rebuild for every change the store announced together.
    for (auto signal : { &FirefliesPickerFacade::meetingsChanged, &FirefliesPickerFacade::busyChanged,
             &FirefliesPickerFacade::errorChanged })
        connect(&m_facade, signal, this, [this] {
            // When meetings, busy and error change in one go, the first signal starts the timer
            // and the other two return here, so one rebuild sees the final values.
            if (m_rebuildPending)
                return;
            m_rebuildPending = true;
            // Runs once control is back in the event loop. With this as context, the call is
            // dropped if the dialog is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Cleared before rebuilding, so a change announced during the rebuild schedules
                // another.
                m_rebuildPending = false;
                rebuild();
            });
        });
    rebuild();
}

FirefliesImportPicker::~FirefliesImportPicker() = default;

void FirefliesImportPicker::rebuild()
{
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        // Taking the item removes it from the layout but leaves the widget a child of m_body, so
        // both need deleting; the widget goes later, from the event loop.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // One reading of the three values feeds both the choice of state and what is shown in it.
    const QList<FirefliesPastCalls::MeetingSummary> meetings = m_facade.meetings();
    const std::optional<QString> error = m_facade.error();
    const bool busy = m_facade.busy();
    auto *state = new QWidget;
    state->setObjectName(u"fireflies.picker.body"_s);
    auto *lines = new QVBoxLayout(state);
    lines->setContentsMargins(0, 0, 0, 0);
    switch (FirefliesPickerText::body(busy, error.has_value(), !meetings.isEmpty())) {
    case FirefliesPickerText::Body::loading: {
        state->setProperty("bodyState", u"loading"_s);
        auto *row = new QHBoxLayout;
        row->setSpacing(Space::s);
        row->addWidget(new ActivitySpinner(12, Theme::inkSecondary), 0, Qt::AlignVCenter);
        row->addWidget(
            new ThemedLabel(QString::fromUtf16(FirefliesPickerText::loading), pickerStateFont, Theme::inkSecondary), 0,
            Qt::AlignVCenter);
        row->addStretch();
        lines->addStretch();
        lines->addLayout(row);
        lines->addStretch();
        break;
    }
    case FirefliesPickerText::Body::failure: {
        state->setProperty("bodyState", u"failure"_s);
        lines->setSpacing(Space::s);
        lines->addStretch();
        // Dereferences error, so body must answer failure only when an error is present.
        lines->addWidget(plainWrapping(*error, pickerStateFont, Theme::inkSecondary));
        auto *retry = new StyledButton(QuietButtonStyle { false }, tr("Try again"), u"fireflies.picker.retry"_s);
        // The click asks the facade to load; the switch to another state comes through its
        // signals.
        connect(retry, &QAbstractButton::clicked, &m_facade, &FirefliesPickerFacade::load);
        lines->addWidget(retry, 0, Qt::AlignLeft);
        lines->addStretch();
        break;
    }
    case FirefliesPickerText::Body::empty: {
        state->setProperty("bodyState", u"empty"_s);
        lines->setSpacing(Space::s);
        lines->addStretch();
        lines->addWidget(
            new ThemedLabel(QString::fromUtf16(FirefliesPickerText::emptyLine), pickerStateFont, Theme::inkSecondary));
        lines->addWidget(
            plainWrapping(QString::fromUtf16(FirefliesPickerText::emptyHint), pickerLeadFont, Theme::inkTertiary));
        auto *reload = new StyledButton(QuietButtonStyle { false }, tr("Reload"), u"fireflies.picker.reload"_s);
        connect(reload, &QAbstractButton::clicked, &m_facade, &FirefliesPickerFacade::load);
        lines->addWidget(reload, 0, Qt::AlignLeft);
        lines->addStretch();
        break;
    }
    case FirefliesPickerText::Body::list: {
        state->setProperty("bodyState", u"list"_s);
        lines->setSpacing(Space::xs);
        // Inside the list state an error does not replace the meetings but stands above them.
        if (error)
            lines->addWidget(plainWrapping(*error, pickerLeadFont, Theme::danger));
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"fireflies.picker.list"_s);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // A permanent scroll bar keeps the row width the same for short and long lists.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *rows = new QWidget;
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(Space::xs);
        // The import may end after the dialog is gone, so its callback holds this guarded pointer
        // and not the bare one.
        const QPointer<FirefliesImportPicker> sheet(this);
        // Each row copies its meeting, since the local list is gone by the time of a click. While
        // busy, every row is disabled.
        for (const FirefliesPastCalls::MeetingSummary &meeting : meetings)
            rowsLayout->addWidget(new FirefliesMeetingRow(meeting, busy, [this, sheet, meeting] {
                m_facade.importMeeting(meeting, [sheet](bool saved) {
                    // A failed import leaves the sheet open for another try.
                    if (saved && sheet)
                        sheet->accept();
                });
            }));
        // Takes up spare height, so a few rows stay at the top at their own height.
        rowsLayout->addStretch();
        scroll->setWidget(rows);
        lines->addWidget(scroll, 1);
        break;
    }
    }
    m_bodyLayout->addWidget(state);
}

} // namespace velmora

#include "moc_FirefliesImportPicker.cpp"
