/*
 * Draws the capsule buttons whose pop-up menus change a call's prompt settings, and the wrapping
 * row of tokens for the people on its other side. The settings are read and written through
 * CopilotChipsFacade: a menu or token click calls the facade, and the facade's change signals lead
 * back to showState() or rebuild(), which copy the current values into the widgets. Menus are not
 * kept up to date between openings; each is refilled just before it shows. CopilotMenuChip does
 * the measuring and painting for the chips, the "Clear" button and the tokens' remove buttons.
 */
#include "Views/CopilotChips.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/CopilotChipRules.h"
#include "Presentation/CopilotChipsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ChipFlow.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace Rules = CopilotChipRules;

namespace {

constexpr int leadingSymbolSide = 10;
constexpr int chevronSide = 7;
constexpr int removeSymbolSide = 8;
constexpr int menuIconSide = 16;
constexpr int dialogWidth = 400;

// Menu texts are data (role labels, typed positions): an "&" is shown, never a mnemonic.
QString menuText(const QString &text)
{
    // Works on a copy, so the caller's text stays as it was: "R&D lead" becomes "R&&D lead", which
    // a menu draws as "R&D lead".
    QString escaped = text;
    return escaped.replace(u'&', u"&&"_s);
}

// The symbol is rendered in the ink colour and pixel ratio the widget has now. The finished icon
// does not follow a later scheme change, which is why an open menu has to be refilled.
QIcon menuIcon(const QString &symbol, const QWidget *widget)
{
    return QIcon(Icons::tinted(symbol, menuIconSide, Theme::ink.resolve(widget), widget->devicePixelRatioF()));
}

// A choice group of checkable entries that may show none checked (an unknown role, auto mode).
QActionGroup *choiceGroup(QMenu *menu, const QString &identifier = {})
{
    // The group is a child of the menu, not one of its actions, so QMenu::clear() leaves it behind
    // and the fillMenu() methods delete it themselves.
    auto *group = new QActionGroup(menu);
    // With this policy a click on the checked entry unchecks it and still triggers it. The
    // handlers therefore ignore the checked flag and write the entry's own value; the next fill
    // sets the marks from the facade again.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    if (!identifier.isEmpty())
        group->setObjectName(identifier);
    return group;
}

// Refills an open menu when its colours change, so that its symbols take the new scheme's ink.
class RefillOnPaletteChange final : public QObject
{
public:
    // Being a child of the menu, the filter lives exactly as long as the menu it watches and needs
    // no other owner.
    RefillOnPaletteChange(QMenu *menu, std::function<void()> fill)
        : QObject(menu)
        , m_fill(std::move(fill))
    {
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A hidden menu is skipped, since it is filled anew when it next opens. The cast holds
        // because the filter is installed on the menu alone.
        if (event->type() == QEvent::PaletteChange && static_cast<QWidget *>(watched)->isVisible())
            m_fill();
        // The event is only observed: the menu must still handle its own palette change.
        return false;
    }

private:
    std::function<void()> m_fill;
};

// The custom-position dialog, on the canvas of the scheme it is drawn in.
class CustomPositionDialog final : public QDialog
{
public:
    using QDialog::QDialog;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas.resolve(this));
    }
};

// The chip's menu opens under it, filled as it opens and again when its colours change.
void attachMenu(QAbstractButton *chip, QMenu *menu, const std::function<void()> &fill)
{
    // The signal comes before the menu is measured and placed, so the entries added here count
    // towards its size.
    QObject::connect(menu, &QMenu::aboutToShow, menu, fill);
    new RefillOnPaletteChange(menu, fill);
    // popup() returns at once, unlike exec(), so the click handler does not wait for the menu to
    // close. The menu's top edge lies Space::xs below the chip's bottom edge.
    QObject::connect(chip, &QAbstractButton::clicked, menu,
        [chip, menu] { menu->popup(chip->mapToGlobal(QPoint(0, chip->height() + Space::xs))); });
}

} // namespace

// A row of an optional leading symbol, a caption and an optional trailing symbol, each in its own
// colour, in a capsule filled and edged with a hairline (or bare). The caption is one line cut at
// its end when the chip is given less than its width.
class CopilotMenuChip final : public QAbstractButton
{
public:
    // The part of a chip's appearance that is given at construction and stays the same, whatever
    // content is shown later.
    struct Look
    {
        // Without a fill there is no capsule, hairline or hover colour; the focus ring is still
        // drawn.
        std::optional<DynamicColor> fill;
        int spacing = Space::xs;
        int horizontalInset = Space::s;
        int verticalInset = Space::xs;
        // The caption may be cut to fit; otherwise the chip keeps its whole width.
        bool elides = false;
    };
    // What the chip shows at the moment. An empty string drops that part together with its gap, in
    // measuring as well as in painting.
    struct Content
    {
        QString leading;
        int leadingSide = leadingSymbolSide;
        DynamicColor leadingColor = Theme::inkSecondary;
        QString caption;
        DynamicColor captionColor = Theme::inkSecondary;
        QString trailing;
        int trailingSide = chevronSide;
        DynamicColor trailingColor = Theme::inkTertiary;
    };

    CopilotMenuChip(const Look &look, QWidget *parent)
        : QAbstractButton(parent)
        , m_look(look)
    {
        // Makes Qt repaint the button as the pointer enters or leaves, which the underMouse() test
        // in paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // The chip is reached with the Tab key, but a click on it leaves the keyboard focus where
        // it was.
        setFocusPolicy(Qt::TabFocus);
        // Preferred lets a layout squeeze the chip down to minimumSizeHint(); Fixed holds it at
        // sizeHint().
        setSizePolicy(m_look.elides ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    const Content &content() const { return m_content; }
    void setContent(const Content &content)
    {
        // Replaces the whole content, so fields the caller leaves out return to their defaults. A
        // new caption can change the width, hence updateGeometry(); update() covers a change of
        // colour alone, where the size stays the same.
        m_content = content;
        updateGeometry();
        update();
    }

    // The caption as drawn at the chip's width.
    QString shownCaption() const
    {
        const QFontMetrics metrics(Typo::font(Typo::caption));
        // The symbols, gaps and insets are served first and the caption gets the rest. At the
        // width of sizeHint() the rest equals the caption's advance exactly, so nothing is cut.
        const int room = width() - fixedWidth();
        return metrics.horizontalAdvance(m_content.caption) <= room
            ? m_content.caption
            : metrics.elidedText(m_content.caption, Qt::ElideRight, std::max(0, room));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(Typo::font(Typo::caption));
        const int caption = m_content.caption.isEmpty() ? 0 : metrics.horizontalAdvance(m_content.caption);
        return { fixedWidth() + caption, contentHeight() + 2 * m_look.verticalInset };
    }

    QSize minimumSizeHint() const override
    {
        if (!m_look.elides)
            return sizeHint();
        const QFontMetrics metrics(Typo::font(Typo::caption));
        // A chip that elides can shrink until about two letters and the ellipsis remain. A caption
        // narrower than that sample keeps its own width, so the minimum never exceeds the size
        // hint.
        const int caption = std::min(metrics.horizontalAdvance(m_content.caption), metrics.horizontalAdvance(u"Ro…"_s));
        return { fixedWidth() + caption, sizeHint().height() };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        // A pen one pixel wide is centred on its path, so the path is moved in by half a pixel to
        // keep the stroke inside the widget. At a height of 8 the frame runs from 0.5 to 7.5, the
        // stroke covers 0 to 8 and the radius is 3.5.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = frame.height() / 2;
        if (m_look.fill) {
            QPainterPath capsule;
            capsule.addRoundedRect(frame, radius, radius);
            const bool hovered = underMouse() && isEnabled();
            painter.fillPath(capsule, (hovered ? Theme::surfaceHover : *m_look.fill).resolve(this));
            painter.setPen(QPen(Theme::hairline.resolve(this), 1));
            painter.drawPath(capsule);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
            // The ring lies one pixel further in than the hairline, and its radius shrinks by the
            // same pixel so that both curves stay parallel.
            painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }

        const double middle = height() / 2.0;
        // From here x moves past each part that is drawn plus one gap. The order and the gaps must
        // match fixedWidth(), or the parts no longer fit the size the layout was told.
        double x = m_look.horizontalInset;
        const qreal ratio = devicePixelRatioF();
        if (!m_content.leading.isEmpty()) {
            const int side = m_content.leadingSide;
            painter.drawPixmap(QPointF(x, middle - side / 2.0),
                Icons::tinted(m_content.leading, side, m_content.leadingColor.resolve(this), ratio));
            x += side + m_look.spacing;
        }
        if (!m_content.caption.isEmpty()) {
            const QString caption = shownCaption();
            const QFont font = Typo::font(Typo::caption);
            const QFontMetrics metrics(font);
            painter.setFont(font);
            painter.setPen(m_content.captionColor.resolve(this));
            const int captionWidth = metrics.horizontalAdvance(caption);
            // The extra pixel keeps the last glyph from being clipped at the edge of the text
            // rectangle; it is not added to x.
            painter.drawText(QRectF(x, 0, captionWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, caption);
            x += captionWidth + m_look.spacing;
        }
        if (!m_content.trailing.isEmpty()) {
            const int side = m_content.trailingSide;
            painter.drawPixmap(QPointF(x, middle - side / 2.0),
                Icons::tinted(m_content.trailing, side, m_content.trailingColor.resolve(this), ratio));
        }
    }

    void changeEvent(QEvent *event) override
    {
        // The caption is measured anew after a font or style change, so the layout has to ask for
        // the size hints again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            updateGeometry();
        QAbstractButton::changeEvent(event);
    }

private:
    // Everything but the caption: the insets, the symbols and the gaps between the parts.
    int fixedWidth() const
    {
        // Gaps lie only between parts that exist. A leading symbol of 10, a caption and a chevron
        // of 7 make three parts and two gaps: both insets + 17 + 2 * spacing. A token's remove
        // button has one symbol of 8 with no insets or spacing, so it comes out as 8.
        int width = 2 * m_look.horizontalInset;
        int parts = 0;
        for (const auto &[symbol, side] : { std::pair(m_content.leading, m_content.leadingSide),
                 std::pair(m_content.trailing, m_content.trailingSide) })
            if (!symbol.isEmpty()) {
                width += side;
                ++parts;
            }
        if (!m_content.caption.isEmpty())
            ++parts;
        // The max() covers a chip without any content, where parts - 1 would be -1 and take a gap
        // off the insets.
        return width + std::max(0, parts - 1) * m_look.spacing;
    }

    // The tallest part decides the height, and the others are centred against it in paintEvent().
    int contentHeight() const
    {
        int height = m_content.caption.isEmpty() ? 0 : QFontMetrics(Typo::font(Typo::caption)).height();
        if (!m_content.leading.isEmpty())
            height = std::max(height, m_content.leadingSide);
        if (!m_content.trailing.isEmpty())
            height = std::max(height, m_content.trailingSide);
        return height;
    }

    Look m_look;
    Content m_content;
};

namespace {

// The chip's button fills the widget the copilot block places.
CopilotMenuChip *placeButton(QWidget *chip, const CopilotMenuChip::Look &look)
{
    // The chip owns the button as its parent. This runs in the constructors' initialiser lists,
    // where the QWidget base is already complete but members declared after the button are not yet
    // set.
    auto *button = new CopilotMenuChip(look, chip);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(button);
    // The outer layout sees only the wrapping widget, so it has to carry the button's policy for
    // the button to be squeezed or held as its Look asks.
    chip->setSizePolicy(button->sizePolicy());
    return button;
}

} // namespace

ThemeChip::ThemeChip(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_chips(presentation.copilotChips())
    , m_button(placeButton(this, { .fill = Theme::surface }))
    , m_menu(new QMenu(this))
{
    m_button->setAccessibleName(u"Change the skill pack for this call"_s);
    attachMenu(m_button, m_menu, [this] { fillMenu(); });
    connect(&m_chips, &CopilotChipsFacade::themeChanged, this, &ThemeChip::showState);
    // The signal reports changes only, so the first state is fetched by hand.
    showState();
}

ThemeChip::~ThemeChip() = default;

void ThemeChip::showState()
{
    m_button->setContent({
        .leading = m_chips.themeSymbol(),
        .leadingColor = Theme::accent,
        .caption = m_chips.themeText(),
        .trailing = u"chevron.down"_s,
    });
    m_button->setToolTip(m_chips.themeHelp());
    m_button->setAccessibleDescription(m_chips.themeHelp());
}

// Builds the menu from nothing, both on opening and when the palette changes under an open menu.
void ThemeChip::fillMenu()
{
    // What the store holds now, not what the last coalesced refresh saw.
    m_chips.refresh();
    m_menu->clear();
    // These are the groups left from the previous fill. Without this step each opening would add
    // more of them to the menu.
    for (QActionGroup *group : m_menu->findChildren<QActionGroup *>(Qt::FindDirectChildrenOnly))
        delete group;

    m_menu->addSection(Rules::answerStyleTitle())->setObjectName(u"composer.answerStyle"_s);
    QActionGroup *styles = choiceGroup(m_menu, u"composer.answerStyle"_s);
    for (const auto &choice : Rules::answerStyleChoices(m_chips.answerStyle())) {
        QAction *action = m_menu->addAction(choice.text);
        action->setCheckable(true);
        action->setChecked(choice.checked);
        action->setActionGroup(styles);
        // Each handler holds its own copy, because the loop's choice is gone by the time the entry
        // is clicked.
        const AnswerStyle style = choice.value;
        connect(action, &QAction::triggered, this, [this, style] { m_chips.setAnswerStyle(style); });
    }
    m_menu->addSeparator();

    QAction *socratic = m_menu->addAction(menuIcon(u"questionmark.bubble"_s, this), Rules::socraticModeTitle());
    socratic->setObjectName(u"composer.socraticMode"_s);
    socratic->setCheckable(true);
    socratic->setChecked(m_chips.socraticModeEnabled());
    connect(socratic, &QAction::triggered, this, [this](bool checked) { m_chips.setSocraticModeEnabled(checked); });
    // This entry exists only while Socratic mode is on, and it is greyed out while
    // socraticBrokenOut() holds.
    if (m_chips.socraticModeEnabled()) {
        QAction *plainly = m_menu->addAction(Rules::answerPlainlyTitle());
        plainly->setObjectName(u"composer.socraticBreakout"_s);
        plainly->setEnabled(!m_chips.socraticBrokenOut());
        connect(plainly, &QAction::triggered, this, [this] { m_chips.answerPlainlyNext(); });
    }
    m_menu->addSeparator();

    m_menu->addSection(Rules::callThemeTitle());
    QActionGroup *themes = choiceGroup(m_menu);
    for (const auto &choice : Rules::callThemeChoices(m_chips.pinnedTheme())) {
        // A divider only separates: it gets no action and joins no group.
        if (choice.divider) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(menuIcon(choice.symbol, this), choice.text);
        action->setCheckable(true);
        action->setChecked(choice.checked);
        action->setActionGroup(themes);
        // The optional is passed on unchanged, so an entry without a value reaches pinTheme() as
        // an empty optional.
        const std::optional<CallTheme> theme = choice.value;
        connect(action, &QAction::triggered, this, [this, theme] { m_chips.pinTheme(theme); });
    }
}

RoleChip::RoleChip(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_chips(presentation.copilotChips())
    , m_button(placeButton(this, { .fill = Theme::surface, .elides = true }))
    , m_menu(new QMenu(this))
{
    m_button->setAccessibleName(u"Change your role"_s);
    m_button->setToolTip(u"Your job position — the assistant reads the room from your side"_s);
    attachMenu(m_button, m_menu, [this] { fillMenu(); });
    connect(&m_chips, &CopilotChipsFacade::roleChanged, this, &RoleChip::showState);
    showState();
    // An explicitly hidden child is passed over when its parent is shown. Later role changes
    // update the content but not the visibility, which is decided only when setVisible() is
    // called.
    if (!m_chips.showsRoleChip())
        hide();
}

RoleChip::~RoleChip() = default;

// show() and hide() also go through this virtual method, so the condition holds for them too. A
// request to show is turned into a hide while the facade reports no role chip.
void RoleChip::setVisible(bool visible)
{
    QWidget::setVisible(visible && m_chips.showsRoleChip());
}

void RoleChip::showState()
{
    m_button->setContent({
        .leading = m_chips.roleSymbol(),
        .leadingColor = m_chips.roleAccented() ? Theme::accent : Theme::inkTertiary,
        .caption = m_chips.roleText(),
        .trailing = u"chevron.down"_s,
    });
}

void RoleChip::fillMenu()
{
    // What the store holds now, not what the last coalesced refresh saw.
    m_chips.refresh();
    m_menu->clear();
    for (QActionGroup *group : m_menu->findChildren<QActionGroup *>(Qt::FindDirectChildrenOnly))
        delete group;

    m_menu->addSection(Rules::yourRoleTitle());
    QActionGroup *roles = choiceGroup(m_menu);
    // Read after the refresh and used twice, so the list of choices and the title of the edit
    // entry agree on whether an own role exists.
    const std::optional<QString> custom = m_chips.customLabel();
    for (const auto &choice : Rules::roleChoices(m_chips.userRoleID(), m_chips.rolePositions(), custom)) {
        if (choice.divider) {
            m_menu->addSeparator();
            continue;
        }
        // Role labels can contain "&", so they are escaped here; the theme chip adds its texts as
        // they are.
        QAction *action = m_menu->addAction(menuIcon(choice.symbol, this), menuText(choice.text));
        action->setCheckable(true);
        action->setChecked(choice.checked);
        action->setActionGroup(roles);
        const std::optional<QString> role = choice.value;
        connect(action, &QAction::triggered, this, [this, role] { m_chips.selectRole(role); });
    }
    m_menu->addSeparator();
    QAction *edit = m_menu->addAction(menuIcon(u"square.and.pencil"_s, this), Rules::editRoleTitle(custom.has_value()));
    connect(edit, &QAction::triggered, this, [this] { m_chips.editOwnRole(); });
}

AddCounterpartChip::AddCounterpartChip(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_chips(presentation.copilotChips())
    , m_button(placeButton(this, { .fill = Theme::surface, .spacing = Space::xxs }))
    , m_menu(new QMenu(this))
{
    m_button->setObjectName(u"copilot.counterpart.add"_s);
    m_button->setAccessibleName(u"Add someone else's position on this call"_s);
    m_button->setToolTip(
        u"Who else is on this call — add their position, and the assistant reads the room from their side too"_s);
    attachMenu(m_button, m_menu, [this] { fillMenu(); });
    connect(&m_chips, &CopilotChipsFacade::counterpartRolesChanged, this, &AddCounterpartChip::showState);
    showState();
}

AddCounterpartChip::~AddCounterpartChip() = default;

void AddCounterpartChip::showState()
{
    // There is no chevron here, and only the caption depends on who has been added.
    m_button->setContent({
        .leading = u"person.badge.plus"_s,
        .caption = Rules::addChipCaption(m_chips.counterpartRoles()),
    });
}

void AddCounterpartChip::fillMenu()
{
    // What the store holds now, not what the last coalesced refresh saw.
    m_chips.refresh();
    m_menu->clear();
    const QList<RolePosition> addable = m_chips.addablePositions();
    for (const RolePosition &position : addable) {
        QAction *action = m_menu->addAction(menuIcon(position.symbol, this), menuText(position.label));
        const QString label = position.label;
        // The same toggle serves both directions: here it is called for a position that can be
        // added, in CounterpartsTokens for one that is already listed.
        connect(action, &QAction::triggered, this, [this, label] { m_chips.toggleCounterpart(label); });
    }
    // With nothing left to add, the custom entry stands alone and needs no line above it.
    if (!addable.isEmpty())
        m_menu->addSeparator();
    QAction *other = m_menu->addAction(menuIcon(u"square.and.pencil"_s, this), Rules::otherSpecialisationTitle());
    connect(other, &QAction::triggered, this, &AddCounterpartChip::beginCustomPosition);
}

// Keeps to one dialog at a time. A second request while it is open empties the field and brings
// the dialog to the front instead of making another.
void AddCounterpartChip::beginCustomPosition()
{
    m_customRole.clear();
    if (m_dialog) {
        m_dialog->findChild<QLineEdit *>()->clear();
        m_dialog->raise();
        return;
    }
    auto *dialog = new CustomPositionDialog(window());
    m_dialog = dialog;
    // accept() and reject() both close the dialog, and closing then deletes it with its children.
    // m_dialog must therefore be reset on finished, which is emitted before the deletion.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    const QString title = u"Add a specialisation"_s;
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);

    auto *column = new QVBoxLayout(dialog);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    auto *header = new QVBoxLayout;
    header->setSpacing(Space::xs);
    header->addWidget(new ThemedLabel(title, Typo::headline, Theme::ink));
    auto *message
        = new ThemedLabel(u"Anyone whose side you want the assistant to read — not only the listed positions."_s,
            Typo::caption, Theme::inkSecondary);
    message->setWordWrap(true);
    header->addWidget(message);
    column->addLayout(header);

    auto *field = new SettingsTextField(
        u"e.g. Procurement lead"_s, Typo::body, Theme::surface, 32, u"copilot.counterpart.custom-field"_s, title);
    QLineEdit *edit = field->lineEdit();
    column->addWidget(field);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s, QString());
    auto *add = new StyledButton(PrimaryButtonStyle {}, u"Add"_s, QString());
    buttons->addStretch();
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addWidget(add, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_customRole = text; });
    // Shared by the Add button and the Return key. The text goes to the facade as typed, even when
    // empty, and the dialog closes either way. Pointers are captured by value because this
    // function returns long before the click.
    const auto confirm = [this, dialog, edit] {
        m_chips.addCustomCounterpart(edit->text());
        dialog->accept();
    };
    connect(add, &QAbstractButton::clicked, dialog, confirm);
    connect(edit, &QLineEdit::returnPressed, dialog, confirm);
    connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Resets the pointer only if it still refers to this dialog, so that a late signal cannot
        // drop a newer one.
        if (m_dialog == dialog)
            m_dialog = nullptr;
    });
    dialog->setFixedWidth(dialogWidth);
    edit->setFocus();
    // Shows the dialog and returns at once; the result arrives through the connections above.
    dialog->open();
}

CounterpartToken::CounterpartToken(const QString &label, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_onRemove(std::move(onRemove))
    , m_remove(new CopilotMenuChip({ .spacing = 0, .horizontalInset = 0, .verticalInset = 0 }, this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(Rules::tokenHelp(label));
    setAccessibleName(label);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
    row->setSpacing(Space::xxs);
    auto *text = new ThemedLabel(label, Typo::caption, Theme::inkSecondary, this);
    // The label may be typed text, so anything that looks like markup is shown literally.
    text->setTextFormat(Qt::PlainText);
    text->setElidesAtEnd(true);
    // The label takes the spare width and is the part that gets cut, while the remove button keeps
    // its size.
    row->addWidget(text, 1);
    m_remove->setAccessibleName(Rules::removeTokenName(label));
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    tintRemoveButton();
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty, in which case the click does nothing.
        if (m_onRemove)
            m_onRemove();
    });
}

CounterpartToken::~CounterpartToken() = default;

void CounterpartToken::enterEvent(QEnterEvent *event)
{
    // Qt does not treat a move onto a child as leaving the parent, so the cross stays highlighted
    // while the pointer is on the button itself.
    setHovering(true);
    QWidget::enterEvent(event);
}

void CounterpartToken::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void CounterpartToken::changeEvent(QEvent *event)
{
    // Hovering ends as soon as the token is disabled, without waiting for a leave event.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        setHovering(false);
    QWidget::changeEvent(event);
}

void CounterpartToken::setHovering(bool hovering)
{
    // Without a real change the button is left alone, since setContent() triggers a new layout and
    // a repaint.
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    tintRemoveButton();
}

void CounterpartToken::tintRemoveButton()
{
    // The cast relies on the constructor having made m_remove as a CopilotMenuChip. The size is
    // the same in both states, so hovering changes only the colour.
    static_cast<CopilotMenuChip *>(m_remove)->setContent({
        .leading = u"xmark"_s,
        .leadingSide = removeSymbolSide,
        .leadingColor = m_hovering ? Theme::ink : Theme::inkTertiary,
    });
}

void CounterpartToken::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = frame.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(frame, radius, radius);
    painter.fillPath(capsule, Theme::accentTint.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.drawPath(capsule);
}

CounterpartsTokens::CounterpartsTokens(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_chips(presentation.copilotChips())
    , m_flow(new ChipFlow(Space::xs, Space::xs, std::nullopt, this))
{
    m_flow->setContentsMargins(0, 0, 0, 0);
    connect(&m_chips, &CopilotChipsFacade::counterpartRolesChanged, this, &CounterpartsTokens::rebuild);
    rebuild();
}

CounterpartsTokens::~CounterpartsTokens() = default;

void CounterpartsTokens::setVisible(bool visible)
{
    // Depends on m_shown, so rebuild() has to update the list before it calls show().
    QWidget::setVisible(visible && !m_shown.isEmpty());
}

void CounterpartsTokens::rebuild()
{
    const QStringList roles = m_chips.counterpartRoles();
    // An unchanged list keeps its tokens. An empty list has no items in the flow and so always
    // goes on to the hide() below, which the first call from the constructor needs.
    if (roles == m_shown && m_flow->count() > 0)
        return;
    m_shown = roles;
    // A token or "Clear" may be the sender of the change: it goes once its click has returned.
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old token is hidden now; otherwise it
            // would still be drawn among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    for (const QString &role : roles)
        m_flow->addWidget(new CounterpartToken(
            role, [this, role] { m_chips.toggleCounterpart(role); }, this));
    if (Rules::showsClear(roles)) {
        // The default look has no fill, so "Clear" appears as bare text beside the filled tokens.
        auto *clear = new CopilotMenuChip({}, this);
        clear->setContent({ .caption = u"Clear"_s, .captionColor = Theme::inkTertiary });
        clear->setAccessibleName(u"Clear"_s);
        clear->setToolTip(u"Remove everyone from the other side of this call"_s);
        connect(clear, &QAbstractButton::clicked, this, [this] { m_chips.clearCounterparts(); });
        m_flow->addWidget(clear);
    }
    // Nobody listed: nothing shows, and the block leaves no gap for it. A token row made on its
    // own is no window of its own.
    if (roles.isEmpty())
        hide();
    else if (parentWidget())
        show();
    updateGeometry();
}

} // namespace velmora

#include "moc_CopilotChips.cpp"
