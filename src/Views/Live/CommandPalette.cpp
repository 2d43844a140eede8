/*
 * Shows a searchable list of commands over its parent widget and runs the one chosen. Whether it
 * is open is decided by the navigation facade: a key or click only asks the facade to close, and
 * follow() turns the changed property into appear() or disappear(). Typed text and changed prompts
 * go through rebuild(), which makes fresh PaletteRow widgets and ends in showSelection(), where
 * selection, hover and counter are brought up to date. Enter and row clicks both end in perform().
 * Input handlers check m_open, because the sheet stays on screen while it fades out.
 */
#include "CommandPalette.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
namespace Palette = velmora::PalettePresentation;

namespace velmora {

namespace {

// The palette's own type sizes; no token has them.
constexpr FontToken rowTitleFont { 12.5, QFont::Normal };
constexpr FontToken rowSubtitleFont { 10.5, QFont::Normal };
constexpr FontToken footnoteFont { 9.5, QFont::Normal };
constexpr FontToken footnoteKeyFont { 9.5, QFont::Medium };
// Monospaced, so the digits keep one width while the selection moves through the list.
constexpr FontToken counterFont { 9.5, QFont::Normal, FontToken::Design::monospaced };
constexpr FontToken escapeBadgeFont { 10, QFont::Medium };
constexpr int searchSymbolSide = 12;
constexpr int searchRowHeight = 44;
constexpr int footerHeight = 28;
constexpr int edgePadding = 14;
// Shared by PaletteRow::sizeHint(), PaletteRow::paintEvent() and groupHeader(); the size asked for
// and the text drawn agree only while all three use it.
constexpr int rowHorizontalPadding = 9;
constexpr int rowVerticalPadding = 6;
constexpr int rowSpacing = 3;
constexpr double selectionBarWidth = 3;
// Alpha of the black backdrop when fully open; paintEvent() scales it by the fade.
constexpr double backdropOpacity = 0.15;
// The depth-8 soft shadow of a floating sheet.
constexpr double sheetShadow = 0.16;

// The sheet's soft shadow, fading the sheet in and out along with it: one effect, since an
// effect inside another one does not draw.
class FadingShadow final : public QGraphicsDropShadowEffect
{
public:
    // Copies the values of a shadow that is already set up. The source need not outlive the call,
    // which matters because installing this effect on the same widget deletes the old one.
    FadingShadow(const QGraphicsDropShadowEffect &shadow, QObject *parent)
        : QGraphicsDropShadowEffect(parent)
    {
        setColor(shadow.color());
        setBlurRadius(shadow.blurRadius());
        setOffset(shadow.offset());
    }

    void setOpacity(double opacity)
    {
        // An exact comparison is enough here: it only saves a redraw when the same value is set
        // again.
        if (opacity == m_opacity)
            return;
        m_opacity = opacity;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        if (m_opacity <= 0)
            return;
        painter->save();
        // Multiplies instead of replacing, so an opacity already on the painter is kept: 0.5 on
        // the painter and 0.5 here draw at 0.25. It covers the sheet and its shadow together,
        // since the base class draws both.
        painter->setOpacity(painter->opacity() * m_opacity);
        QGraphicsDropShadowEffect::draw(painter);
        painter->restore();
    }

private:
    double m_opacity = 1;
};

// A key's name on a faint rounded plate.
class KeyBadge final : public QWidget
{
public:
    KeyBadge(
        const QString &key, const FontToken &font, DynamicColor ink, QMargins padding, double radius, QWidget *parent)
        : QWidget(parent)
        , m_key(key)
        , m_ink(ink)
        , m_padding(padding)
        , m_radius(radius)
    {
        setFont(Typo::font(font));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The text's size plus the padding on each side: margins of 5, 1, 5, 1 add 10 to the width and
    // 2 to the height. With the fixed size policy the layout gives the badge exactly this size.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(m_key), metrics.height()).grownBy(m_padding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(plate, withOpacity(Theme::ink.resolve(this), 0.07));
        painter.setPen(m_ink.resolve(this));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_key);
    }

private:
    QString m_key;
    DynamicColor m_ink;
    QMargins m_padding;
    double m_radius;
};

// One key hint of the footer: the key, then what it does; one element for assistive tools.
QWidget *legend(const QString &key, const QString &label, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    // The name joins key and label, so the hint reads as one phrase such as "esc close".
    holder->setAccessibleName(key + u' ' + label);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(new KeyBadge(key, footnoteKeyFont, Theme::inkSecondary, QMargins(4, 1, 4, 1), 3, holder));
    row->addWidget(new ThemedLabel(label, footnoteFont, Theme::inkTertiary, holder));
    return holder;
}

ThemedLabel *groupHeader(const QString &title, QWidget *parent)
{
    auto *header = new ThemedLabel(title.toUpper(), footnoteKeyFont, Theme::inkTertiary, parent);
    QFont font = header->font();
    // Spacing is changed on a copy of the label's own font, so the size and weight set by the
    // token stay.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    header->setFont(font);
    // The same inset as a row's text, which lines the header up with the titles below it.
    header->setContentsMargins(rowHorizontalPadding, 0, rowHorizontalPadding, 0);
    return header;
}

// A row reads as a button that is selected while it is the keyboard selection.
class PaletteRowAccessible final : public QAccessibleWidget
{
public:
    explicit PaletteRowAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    { }
    // Asks the row at the time of the query, so the answer follows the keyboard selection without
    // a copy kept here. The cast relies on paletteRowAccessible() making this class for PaletteRow
    // objects only.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<PaletteRow *>(widget())->isSelected();
        return state;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &name) override
    {
        // Goes through click(), so an assistive tool takes the same path as the mouse: the clicked
        // signal, then perform().
        if (name == pressAction())
            static_cast<PaletteRow *>(widget())->click();
    }
};

// Qt hands each installed factory the class name of the object it needs an interface for. The
// string must match the meta-object name, namespace included: if PaletteRow is renamed or moved,
// it must change too, or rows fall back to Qt's standard button interface. Null means that this
// factory does not handle the object, and Qt goes on looking.
QAccessibleInterface *paletteRowAccessible(const QString &className, QObject *object)
{
    if (object && object->isWidgetType() && className == QLatin1String("velmora::PaletteRow"))
        return new PaletteRowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// The palette

CommandPalette::CommandPalette(Presentation &presentation, const QString &initialQuery, QWidget *parent)
    : QWidget(parent)
    , m_navigation(presentation.navigation())
    , m_commands(presentation.commands())
    , m_sheet(new CardModifier(0, Radius::m, Theme::sheet, this))
    , m_search(new QLineEdit(m_sheet))
    , m_scroll(new QScrollArea(m_sheet))
    , m_counter(new ThemedLabel({}, counterFont, Theme::inkTertiary, m_sheet))
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(u"palette"_s);
    setAccessibleName(u"Command palette"_s);
    m_sheet->setObjectName(u"palette.sheet"_s);
    // Must come before the next step, which reads the effect this call puts on the sheet and takes
    // it to be a drop shadow.
    softShadow(m_sheet, sheetShadow);
    m_shadow = new FadingShadow(*static_cast<QGraphicsDropShadowEffect *>(m_sheet->graphicsEffect()), m_sheet);
    // The sheet takes ownership of the new effect and deletes the one from softShadow(), whose
    // values have been copied by now.
    m_sheet->setGraphicsEffect(m_shadow);

    auto *content = new QWidget(m_sheet);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_sheet->setContent(content);

    auto *searchRow = new QWidget(m_sheet);
    searchRow->setFixedHeight(searchRowHeight);
    auto *search = new QHBoxLayout(searchRow);
    search->setContentsMargins(edgePadding, 0, edgePadding, 0);
    search->setSpacing(Space::s);
    search->addWidget(new SymbolView(u"command"_s, searchSymbolSide, Theme::inkMeta, searchRow));
    // The field was made in the initialiser list, before this row existed, so it moves from the
    // sheet into the row here.
    m_search->setParent(searchRow);
    m_search->setObjectName(u"palette.search"_s);
    m_search->setAccessibleName(u"Search commands"_s);
    m_search->setPlaceholderText(u"Ask a question, run a prompt…"_s);
    m_search->setFrame(false);
    m_search->setFont(Typo::font(Typo::body));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The sheet shows through; every other colour comes from the window's token palette.
    QPalette field = m_search->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(field);
    // Set before textChanged is connected below, so the starting text does not build any rows.
    m_search->setText(initialQuery);
    // Lets eventFilter() take the arrows, Tab and Escape before the line edit handles them.
    m_search->installEventFilter(this);
    search->addWidget(m_search, 1);
    search->addWidget(new KeyBadge(u"esc"_s, escapeBadgeFont, Theme::inkTertiary, QMargins(5, 1, 5, 1), 4, searchRow));
    column->addWidget(searchRow);
    column->addWidget(new Hairline(false, false, m_sheet));

    m_scroll->setObjectName(u"palette.results"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the keyboard focus in the search field when the list is clicked or scrolled.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    column->addWidget(new Hairline(false, false, m_sheet));
    auto *footerRow = new QWidget(m_sheet);
    footerRow->setFixedHeight(footerHeight);
    auto *footer = new QHBoxLayout(footerRow);
    footer->setContentsMargins(edgePadding, 0, edgePadding, 0);
    footer->setSpacing(Space::m);
    footer->addWidget(legend(u"↑↓"_s, u"move"_s, footerRow));
    footer->addWidget(legend(u"↵"_s, u"run"_s, footerRow));
    footer->addWidget(legend(u"esc"_s, u"close"_s, footerRow));
    footer->addStretch();
    m_counter->setParent(footerRow);
    m_counter->setObjectName(u"palette.counter"_s);
    footer->addWidget(m_counter);
    column->addWidget(footerRow);

    m_fade->setEasingCurve(Motion::quick.curve);
    m_fade->setDuration(Motion::quick.durationMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { setOpacity(value.toDouble()); });
    // Runs at the end of both fades, so m_open tells them apart: only a closing fade hides the
    // widget. A fade cut short by stop() does not emit finished, so reopening during a close does
    // not hide the palette either.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_open)
            hide();
    });

    // A new query gives a new list, so the old position means nothing and the selection goes back
    // to the first row.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        m_selection = 0;
        rebuild();
    });
    connect(m_search, &QLineEdit::returnPressed, this, &CommandPalette::runDefault);
    // While closed there is nothing to refresh, since appear() rebuilds from the current prompts
    // anyway.
    connect(&m_commands, &CommandsFacade::adaptedPromptsChanged, this, [this] {
        if (m_open)
            rebuild();
    });
    // The notifier is kept in m_notifiers, because the subscription ends when the notifier is
    // destroyed.
    m_notifiers << m_navigation.bindablePaletteOpen().addNotifier([this] { follow(); });
    // The palette is not in a layout, so it learns of its parent's new size through eventFilter().
    if (parent)
        parent->installEventFilter(this);
    // An explicit hide keeps the palette from appearing along with its parent when that is shown.
    // The follow() after it is needed because the notifier reports changes only, not a palette
    // that is already open.
    hide();
    follow();
}

CommandPalette::~CommandPalette() = default;

QString CommandPalette::query() const
{
    return m_search->text();
}

// Gives the first row with this id, or null when the list has none. The pointer is good only until
// the next rebuild(), which replaces the row widgets.
PaletteRow *CommandPalette::rowView(const QString &id) const
{
    const auto found
        = std::find_if(m_rowViews.begin(), m_rowViews.end(), [&](const PaletteRow *row) { return row->id() == id; });
    return found == m_rowViews.end() ? nullptr : *found;
}

// Acts only on a real change, so a repeated notification neither clears the query nor restarts a
// fade. m_open is set before either branch because the fade's finished handler and the input
// handlers read it.
void CommandPalette::follow()
{
    const bool open = m_navigation.paletteOpen();
    if (open == m_open)
        return;
    m_open = open;
    if (open)
        appear();
    else
        disappear();
}

// The widget with the focus is noted first, before the search field takes it, so that disappear()
// can give it back.
void CommandPalette::appear()
{
    // Whatever was typed last time, every opening starts empty on the first row.
    m_focusBefore = QApplication::focusWidget();
    // Signals are blocked so that clearing old text does not rebuild the list a second time. The
    // explicit rebuild() below is needed in either case, since clearing an already empty field
    // emits nothing.
    m_search->blockSignals(true);
    m_search->clear();
    m_search->blockSignals(false);
    m_selection = 0;
    m_hovered.reset();
    rebuild();
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    m_sheet->setGeometry(sheetGeometry());
    // Undoes what disappear() switched off. The field has to be enabled before setFocus(), because
    // a disabled widget does not take the focus.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_search->setEnabled(true);
    // A palette reopened while still fading out goes on from where it is, for example from 0.4 to
    // 1, instead of jumping to 0. The state must be read before stop(), after which it is no
    // longer Running.
    const double from = m_fade->state() == QAbstractAnimation::Running ? m_opacity : 0.0;
    m_fade->stop();
    show();
    m_search->setFocus(Qt::PopupFocusReason);
    if (Motion::reduceMotion()) {
        setOpacity(1);
        return;
    }
    setOpacity(from);
    m_fade->setStartValue(from);
    m_fade->setEndValue(1.0);
    m_fade->start();
}

// The one place where a fade step lands: the effect fades the sheet and its shadow, while update()
// repaints the backdrop, which reads m_opacity. The cast holds because the constructor installs a
// FadingShadow.
void CommandPalette::setOpacity(double opacity)
{
    m_opacity = opacity;
    static_cast<FadingShadow *>(m_shadow)->setOpacity(opacity);
    update();
}

void CommandPalette::disappear()
{
    // Closed at once for keys and clicks; only the picture fades.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Read before the field is disabled, since disabling a focused widget takes its focus away.
    const bool hadFocus = m_search->hasFocus();
    m_search->setEnabled(false);
    // The focus goes back only if the field still had it, so a widget that has taken it meanwhile
    // keeps it. Nothing is done if the earlier widget is gone or hidden.
    if (hadFocus && m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    m_focusBefore.clear();
    // Starts from the present opacity, so closing during the opening fade does not flash to full
    // strength first.
    const double from = m_opacity;
    m_fade->stop();
    if (Motion::reduceMotion()) {
        // With no animation there is no finished signal to hide the widget, so it is hidden here.
        hide();
        return;
    }
    m_fade->setStartValue(from);
    m_fade->setEndValue(0.0);
    m_fade->start();
}

// Centres the sheet at its standard size, or smaller where the palette cannot hold that plus a
// margin on both sides. The inner max keeps the size at 0 rather than negative in a tiny window. A
// resulting width of 500 in a palette 900 wide puts the left edge at (900 - 500) / 2 = 200.
QRect CommandPalette::sheetGeometry() const
{
    const int height = std::min(sheetMaximumHeight, std::max(0, this->height() - 2 * Space::xl));
    const int width = std::min(sheetWidth, std::max(0, this->width() - 2 * Space::xl));
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void CommandPalette::rebuild()
{
    // Built again from the facade on every change: the lists are small, and a prompt added while
    // the palette is open shows at once.
    const QList<Palette::Group> groups = Palette::groups(m_commands.adaptedPrompts(), m_search->text());
    m_rows = Palette::flattened(groups);
    // A move by 0 puts the present selection through the same rule as the arrow keys, now against
    // the new row count.
    m_selection = Palette::movedSelection(m_selection, 0, m_rows.size());

    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    column->setSpacing(Space::m);
    // Emptied before setWidget() below deletes the old rows, so no pointer to a deleted row stays
    // behind.
    m_rowViews.clear();
    for (const Palette::Group &group : groups) {
        auto *section = new QWidget(list);
        section->setObjectName(u"palette.group."_s + group.id);
        auto *rows = new QVBoxLayout(section);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(rowSpacing);
        rows->addWidget(groupHeader(group.title, section));
        for (const Palette::Item &item : group.items) {
            auto *row = new PaletteRow(item, section);
            // Copied for the lambda, because the groups are local and gone when rebuild() returns.
            // Hover likewise captures the id and not the item.
            const Palette::Action action = item.action;
            connect(row, &QAbstractButton::clicked, this, [this, action] { perform(action); });
            connect(row, &PaletteRow::pointerEntered, this, [this, id = item.id] { hover(id, true); });
            connect(row, &PaletteRow::pointerLeft, this, [this, id = item.id] { hover(id, false); });
            rows->addWidget(row);
            m_rowViews.append(row);
        }
        column->addWidget(section);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch();
    // The old list goes with setWidget.
    m_scroll->setWidget(list);
    // Has to come last: the new rows know neither selection nor hover until they are set here.
    showSelection();
}

// Applies m_selection, m_hovered and the row count to the widgets. It visits all rows on each
// change, which stays cheap because the row setters return at once when nothing differs.
void CommandPalette::showSelection()
{
    for (PaletteRow *row : std::as_const(m_rowViews)) {
        // A row stands at the first position its id has.
        row->setSelected(Palette::indexOf(m_rows, row->id()) == m_selection);
        // With nothing hovered the optional is empty and equals no id, so every highlight is
        // cleared.
        row->setHovered(m_hovered == row->id());
    }
    m_counter->setText(Palette::counterText(m_selection, m_rows.size()));
    m_counter->setVisible(!m_rows.isEmpty());
}

// Called with -1 for Up and +1 for Down; Palette::movedSelection() decides what happens at the
// ends. With no rows the check below is false, for example 0 < 0, so at() is not reached on an
// empty list.
void CommandPalette::moveSelection(qsizetype delta)
{
    m_selection = Palette::movedSelection(m_selection, delta, m_rows.size());
    showSelection();
    // In a list longer than the sheet, the view follows the keys.
    if (m_selection < m_rows.size()) {
        if (PaletteRow *selected = rowView(m_rows.at(m_selection).id))
            m_scroll->ensureWidgetVisible(selected, 0, Space::s);
    }
}

// Reached by Enter in the search field. It does nothing when Palette::defaultRow() finds no row to
// run.
void CommandPalette::runDefault()
{
    if (!m_open)
        return;
    if (const std::optional<Palette::Item> row = Palette::defaultRow(m_rows, m_selection))
        perform(row->action);
}

// The common end of Enter, a click and an assistive press. Once follow() has recorded the close, a
// further press during the fade is dropped by the check, so a command does not run twice.
void CommandPalette::perform(const Palette::Action &action)
{
    if (!m_open)
        return;
    // The palette always closes first, then the row's move runs.
    m_navigation.closePalette();
    // The branch is chosen at compile time from the type held in the action.
    std::visit(
        [this](const auto &move) {
            using Move = std::decay_t<decltype(move)>;
            if constexpr (std::is_same_v<Move, Palette::Actions::RunPrompt>) {
                m_navigation.showScreen(AppScreen::live);
                m_commands.runPrompt(move.prompt);
            } else if constexpr (std::is_same_v<Move, Palette::Actions::Go>) {
                m_navigation.showScreen(move.screen);
            } else if constexpr (std::is_same_v<Move, Palette::Actions::Ask>) {
                // Unlike RunPrompt, this passes the typed text to the composer and does not call
                // runPrompt().
                m_navigation.showScreen(AppScreen::live);
                m_commands.handToComposer(move.text);
            } else if constexpr (std::is_same_v<Move, Palette::Actions::ExplainPanels>) {
                m_navigation.requestWalkthrough();
            } else if constexpr (std::is_same_v<Move, Palette::Actions::OpenRecap>) {
                m_navigation.requestRecap();
            } else {
                // Stops the build when a new kind of action is added without a branch above;
                // otherwise it would silently open the settings.
                static_assert(std::is_same_v<Move, Palette::Actions::OpenSettings>);
                Q_EMIT settingsRequested();
            }
        },
        action);
}

// A leave clears the hover only if it comes from the row that holds it. If the pointer enters B
// before the leave of A is handled, m_hovered is already B and stays so.
void CommandPalette::hover(const QString &id, bool entered)
{
    // Hover only highlights; it never moves the keyboard selection.
    if (entered)
        m_hovered = id;
    else if (m_hovered == id)
        m_hovered.reset();
    showSelection();
}

void CommandPalette::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The alpha follows the fade: 0.15 × 1 × 255 rounds to 38 when fully open, and half way it is
    // 19.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(backdropOpacity * m_opacity * 255)));
}

// Accepting the event keeps the press from passing on to the parent. Presses that the sheet's own
// children leave unhandled also arrive here, which is why the position is tested against the
// sheet.
void CommandPalette::mousePressEvent(QMouseEvent *event)
{
    // The backdrop: a click anywhere off the sheet closes.
    event->accept();
    if (m_open && !m_sheet->geometry().contains(event->position().toPoint()))
        m_navigation.closePalette();
}

// Catches Escape when the focus is not in the search field; there eventFilter() has already taken
// the key. Other keys go to the base class, which passes them on to the parent.
void CommandPalette::keyPressEvent(QKeyEvent *event)
{
    if (m_open && event->key() == Qt::Key_Escape) {
        m_navigation.closePalette();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Serves two watched objects. A resize of the parent is only observed and still reaches the
// parent. For keys in the search field, returning true means the line edit never sees them.
bool CommandPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_sheet->setGeometry(sheetGeometry());
    } else if (watched == m_search && event->type() == QEvent::KeyPress && m_open) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Down:
            moveSelection(+1);
            return true;
        case Qt::Key_Escape:
            m_navigation.closePalette();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // The keys stay in the field while the palette is open.
            return true;
        // Everything else goes to the line edit: typing changes the query, and Enter comes back as
        // returnPressed and then runDefault().
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A row

PaletteRow::PaletteRow(const Palette::Item &item, QWidget *parent)
    : QAbstractButton(parent)
    , m_id(item.id)
    , m_title(item.title)
    , m_subtitle(item.subtitle.value_or(QString()))
{
    // A static local runs its initialiser once per process, so the factory is installed with the
    // first row and not again for each rebuilt one.
    static const bool installed = [] {
        QAccessible::installFactory(paletteRowAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(u"palette.row."_s + item.id);
    setAccessibleName(item.title);
    setAccessibleDescription(m_subtitle);
    // Gives both texts in full, since paintEvent() may shorten or leave out either of them.
    setToolTip(m_subtitle.isEmpty() ? m_title : m_title + u" — "_s + m_subtitle);
    // A click on a row leaves the focus in the search field.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

PaletteRow::~PaletteRow() = default;

// The early return matters because showSelection() calls this for each row: without it every key
// press would repaint and announce the whole list.
void PaletteRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    QAccessible::State state;
    // In this event the bits name what changed, not the new value, so selected is set for
    // deselection as well. A listener reads the value from PaletteRowAccessible::state(), so
    // m_selected has to be updated first.
    state.selected = true;
    QAccessibleStateChangeEvent changed(this, state);
    QAccessible::updateAccessibility(&changed);
}

void PaletteRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

// Widths are measured in fractions and rounded up, so the text is not cut: a title of 80.3 without
// subtitle gives 81 + 2 × 9 = 99. The height takes the taller of the two fonts, even when there is
// no subtitle, so all rows are equally high.
QSize PaletteRow::sizeHint() const
{
    const QFontMetricsF title(Typo::font(rowTitleFont), this);
    const QFontMetricsF subtitle(Typo::font(rowSubtitleFont), this);
    const qreal width = title.horizontalAdvance(m_title)
        + (m_subtitle.isEmpty() ? 0 : Space::s + subtitle.horizontalAdvance(m_subtitle));
    return { int(std::ceil(width)) + 2 * rowHorizontalPadding,
        int(std::ceil(std::max(title.height(), subtitle.height()))) + 2 * rowVerticalPadding };
}

void PaletteRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    if (m_selected || m_hovered) {
        QPainterPath plate;
        plate.addRoundedRect(area, Radius::s, Radius::s);
        // Selection wins over hover when a row has both.
        painter.fillPath(plate, (m_selected ? Theme::accentSoft : Theme::surfaceHover).resolve(this));
    }
    if (m_selected) {
        QPainterPath bar;
        // Leaves 3 free above and below: in a row 28 high the bar runs from 3 to 25.
        bar.addRoundedRect(QRectF(0, 3, selectionBarWidth, area.height() - 6), 2, 2);
        painter.fillPath(bar, Theme::accent.resolve(this));
    }

    // Both texts on one line from the leading edge; the subtitle, then the title, gives way.
    const QRect text = rect().adjusted(rowHorizontalPadding, 0, -rowHorizontalPadding, 0);
    const QFont titleFont = Typo::font(rowTitleFont);
    // Measured in fractions, so a title that fits is never cut by a rounding.
    const QFontMetricsF titleMetrics(titleFont, this);
    // The title may use the whole text width before the subtitle gets any. With 200 available, a
    // title of 120.4 takes 121, while one of 230 is cut to 200 and leaves no room for a subtitle.
    const int titleWidth = std::min(int(std::ceil(titleMetrics.horizontalAdvance(m_title))), text.width());
    painter.setFont(titleFont);
    painter.setPen(Theme::ink.resolve(this));
    painter.drawText(QRect(text.left(), text.top(), titleWidth, text.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        titleMetrics.elidedText(m_title, Qt::ElideRight, titleWidth));
    const int subtitleLeft = text.left() + titleWidth + Space::s;
    if (m_subtitle.isEmpty() || subtitleLeft >= text.right())
        return;
    const QFont subtitleFont = Typo::font(rowSubtitleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont, this);
    const QRect subtitleArea(subtitleLeft, text.top(), text.right() - subtitleLeft, text.height());
    painter.setFont(subtitleFont);
    painter.setPen(Theme::inkMeta.resolve(this));
    painter.drawText(subtitleArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, subtitleArea.width()));
}

// The row does not highlight itself: the signal reaches CommandPalette::hover(), which records the
// id and calls setHovered() through showSelection().
void PaletteRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    Q_EMIT pointerEntered();
}

void PaletteRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    Q_EMIT pointerLeft();
}

} // namespace velmora

#include "moc_CommandPalette.cpp"
