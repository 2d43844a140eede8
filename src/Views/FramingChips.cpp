/*
 * Provides three chips that mirror the copilot block's state, and the dialog and menu with which
 * the user changes the recording type. Each chip keeps no copy of that state: its follow() reads
 * the block again and sets caption, symbol or visibility from it. Notifiers on the block's
 * bindables call follow(), and each constructor calls it once more for the starting values. User
 * input goes the other way, from a click, a menu action or the dialog into the block, and reaches
 * the chip again through follow().
 */
#include "Views/FramingChips.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"
#include "Presentation/CopilotBlockFacade.h"
#include "Presentation/CopilotChipText.h"
#include "Presentation/Presentation.h"
#include "Views/ChipFlow.h"
#include "Views/FixedWidthSheet.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int customTypeDialogWidth = 360;
constexpr int menuIconSide = 16;
// The dynamic property under which each menu action keeps its symbol's name, so that
// tintMenuIcons() can draw the icon again in another colour without building a new menu.
constexpr char menuSymbolProperty[] = "recordingMenuSymbol";

ChipCapsuleLook plainLook(DynamicColor icon)
{
    return { .icon = icon, .caption = Theme::inkSecondary, .fill = Theme::surface, .border = Theme::hairline };
}

ChipCapsuleLook accentLook()
{
    return { .icon = Theme::accent,
        .caption = Theme::inkSecondary,
        .fill = faded(Theme::accent, 0.10),
        .border = faded(Theme::accent, 0.35) };
}

// The alert that names a recording type of the user's own: its answer goes to the store only
// through "Use type", which stays disabled while the text is blank.
class CustomTypeDialog final : public QDialog
{
public:
    // The draft fills the field at the start. The dialog knows nothing of the block: the text
    // leaves through onUse, and Cancel ends in reject() without calling it.
    CustomTypeDialog(const QString &draft, std::function<void(const QString &)> onUse, QWidget *parent)
        : QDialog(parent)
        , m_field(new QLineEdit(this))
    {
        setWindowTitle(u"Recording type"_s);
        setAccessibleName(u"Recording type"_s);
        // The dialog deletes itself when closed, so it has to be created with new and not be used
        // after closing.
        setAttribute(Qt::WA_DeleteOnClose);
        auto *column = new QVBoxLayout(this);
        column->setSpacing(Space::m);
        column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        column->addWidget(new ThemedLabel(u"Recording type"_s, Typo::headline, Theme::ink, this));
        auto *message = new ThemedLabel(u"This label guides summaries and answers for this recording only."_s,
            Typo::callout, Theme::inkSecondary, this);
        message->setWordWrap(true);
        column->addWidget(message);
        m_field->setObjectName(u"recording.context.custom-field"_s);
        m_field->setAccessibleName(u"Recording type"_s);
        m_field->setPlaceholderText(u"For example: architecture review video"_s);
        m_field->setFont(Typo::font(Typo::body));
        m_field->setText(draft);
        column->addWidget(m_field);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s, QString(), this);
        m_use = new StyledButton(PrimaryButtonStyle {}, u"Use type"_s, u"recording.context.custom-save"_s, this);
        buttons->addWidget(cancel);
        buttons->addWidget(m_use);
        column->addLayout(buttons);
        connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
        connect(m_use, &QAbstractButton::clicked, this, [this, onUse = std::move(onUse)] {
            // The text is handed over before accept(), which closes the dialog and so starts its
            // deletion.
            onUse(m_field->text());
            accept();
        });
        connect(m_field, &QLineEdit::textChanged, this, &CustomTypeDialog::follow);
        // Return takes the same path as a click on the button, and the check for an enabled button
        // keeps blank text out here as well.
        connect(m_field, &QLineEdit::returnPressed, m_use, [this] {
            if (m_use->isEnabled())
                m_use->click();
        });
        // The draft was set before textChanged was connected, so the button's first state has to
        // be worked out by hand: an empty draft starts with it disabled.
        follow();
        fitSheetToWidth(this, customTypeDialogWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::sheet.resolve(this));
        followFieldTokens(m_field);
    }

private:
    void follow() { m_use->setEnabled(CopilotChipText::customDraftUsable(m_field->text())); }

    QLineEdit *m_field;
    QAbstractButton *m_use = nullptr;
};

} // namespace

RecordingContextChip::RecordingContextChip(Presentation &presentation, QWidget *parent)
    : ChipCapsule(plainLook(Theme::accent), true, parent)
    , m_block(presentation.copilotBlock())
{
    setObjectName(u"recording.context.menu"_s);
    setToolTip(u"What this recording represents — override auto-detect without stopping capture"_s);
    setCursor(Qt::PointingHandCursor);
    chipCondensable(this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The menu is built anew for each click, so its entries match the selection of that
        // moment. popup() returns at once, which is why the menu frees itself on closing instead
        // of being deleted here. The point (0, height()) puts it at the chip's lower left corner:
        // for a chip 28 high, at (0, 28) in its own coordinates.
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(QPoint(0, height())));
    });
    // One notifier for each value that follow() reads. addNotifier() reports later changes but
    // doesn't call the function at once, hence the direct call below.
    m_notifiers << m_block.bindableRecordingContextSelection().addNotifier([this] { follow(); })
                << m_block.bindableDetectedRecordingContext().addNotifier([this] { follow(); })
                << m_block.bindableHasDetectedRecordingContext().addNotifier([this] { follow(); });
    follow();
}

RecordingContextChip::~RecordingContextChip() = default;

void RecordingContextChip::follow()
{
    const RecordingContextSelection selection = m_block.recordingContextSelection();
    const RecordingContextKind detected = m_block.detectedRecordingContext();
    const bool hasDetected = m_block.hasDetectedRecordingContext();
    setSymbol(CopilotChipText::recordingChipSymbol(selection, detected, hasDetected));
    setCaption(CopilotChipText::recordingChipLabel(selection, detected, hasDetected));
    setAccessibleName(u"Recording type"_s);
    // The value names the type without the automatic prefix.
    setAccessibleDescription(selection.resolvedLabel(detected));
}

// Builds the menu from the entries that CopilotChipText lists for the current selection and
// detected type. The chip is its parent, and the caller decides when it is shown and deleted.
QMenu *RecordingContextChip::buildMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(u"recording.context.menu.items"_s);
    const RecordingContextSelection selection = m_block.recordingContextSelection();
    for (const CopilotChipText::RecordingMenuItem &item :
        CopilotChipText::recordingMenu(selection, m_block.detectedRecordingContext())) {
        if (item.separatorBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(item.title);
        action->setProperty(menuSymbolProperty, item.symbol);
        action->setData(item.checked);
        switch (item.kind) {
        case CopilotChipText::RecordingMenuItem::Kind::automatic:
            // Automatic and preset entries pass no text (std::nullopt); a label of the user's own
            // is passed on by the dialog's callback alone.
            connect(action, &QAction::triggered, this,
                [this] { m_block.selectRecordingContext(RecordingContextSelection::Mode::automatic, std::nullopt); });
            break;
        case CopilotChipText::RecordingMenuItem::Kind::preset:
            if (item.mode) {
                // The mode is captured by value because the list that holds the item is gone by
                // the time the action is triggered.
                connect(action, &QAction::triggered, this,
                    [this, mode = *item.mode] { m_block.selectRecordingContext(mode, std::nullopt); });
            }
            break;
        case CopilotChipText::RecordingMenuItem::Kind::custom:
            // Choosing this entry changes nothing yet: the selection stays as it was until the
            // dialog's text is accepted.
            connect(action, &QAction::triggered, this, [this] { openCustomTypeDialog(); });
            break;
        }
    }
    // A new menu gets its icons here, since the event filter acts on later palette changes and not
    // on the palette the menu starts with.
    tintMenuIcons(menu);
    menu->installEventFilter(this);
    return menu;
}

bool RecordingContextChip::eventFilter(QObject *watched, QEvent *event)
{
    // The symbols take the ink of the appearance the menu is drawn in.
    if (event->type() == QEvent::PaletteChange)
        if (auto *menu = qobject_cast<QMenu *>(watched))
            tintMenuIcons(menu);
    // The event is passed on even after tinting, so the menu still handles its own palette change.
    return ChipCapsule::eventFilter(watched, event);
}

void RecordingContextChip::tintMenuIcons(QMenu *menu) const
{
    const QColor ink = Theme::ink.resolve(menu);
    for (QAction *action : menu->actions()) {
        // Separators are actions too, but carry no symbol property, so they yield an empty string
        // and are skipped like entries without a symbol.
        const QString symbol = action->property(menuSymbolProperty).toString();
        if (!symbol.isEmpty())
            action->setIcon(QIcon(Icons::tinted(symbol, menuIconSide, ink, menu->devicePixelRatioF())));
    }
}

void RecordingContextChip::openCustomTypeDialog()
{
    // At most one dialog stays open: an earlier one is closed first and its typed text is dropped.
    // Because that dialog deletes itself, the check relies on m_dialog reading as null once it is
    // gone.
    if (m_dialog)
        m_dialog->close();
    m_dialog = new CustomTypeDialog(
        CopilotChipText::customDraft(m_block.recordingContextSelection()),
        [this](
            const QString &draft) { m_block.selectRecordingContext(RecordingContextSelection::Mode::custom, draft); },
        window());
    // open() makes the dialog modal to its window and returns at once; the answer arrives later
    // through the callback.
    m_dialog->open();
}

FullContextChip::FullContextChip(Presentation &presentation, QWidget *parent)
    : ChipCapsule(plainLook(Theme::inkTertiary), false, parent)
    , m_block(presentation.copilotBlock())
{
    setObjectName(u"composer.fullContext"_s);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The store's flag is the state: a click asks for the other one and the chip follows it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        m_block.toggleFullContext();
        // Qt has already flipped the checked state of a checkable button when clicked arrives. If
        // the block keeps its flag, no notifier fires, so this call sets the chip back: with the
        // flag false, a click checks the chip and follow() unchecks it again.
        follow();
    });
    m_notifiers << m_block.bindableFullContextAvailable().addNotifier([this] { follow(); })
                << m_block.bindableFullContextRequested().addNotifier([this] { follow(); })
                << m_block.bindableFullContextLabel().addNotifier([this] { follow(); })
                << m_block.bindableFullContextHelpText().addNotifier([this] { follow(); });
    follow();
}

FullContextChip::~FullContextChip() = default;

// setChecked() emits toggled but not clicked, so following the block never asks it to toggle
// again. Everything shown is set even while the chip is unavailable, so it is up to date when it
// appears.
void FullContextChip::follow()
{
    const bool requested = m_block.fullContextRequested();
    setChecked(requested);
    setSymbol(requested ? u"doc.text.fill"_s : u"doc.text"_s);
    setLook(requested ? accentLook()
                      : ChipCapsuleLook { .icon = Theme::inkTertiary,
                          .caption = Theme::inkTertiary,
                          .fill = Theme::surface,
                          .border = Theme::hairline });
    setCaption(m_block.fullContextLabel());
    setAccessibleName(m_block.fullContextLabel());
    setToolTip(m_block.fullContextHelpText());
    setVisible(m_block.fullContextAvailable());
}

SocraticChip::SocraticChip(Presentation &presentation, QWidget *parent)
    : ChipCapsule(accentLook(), false, parent)
    , m_block(presentation.copilotBlock())
{
    setObjectName(u"composer.socraticChip"_s);
    setSymbol(u"questionmark.bubble.fill"_s);
    // It tells; it does nothing when clicked.
    setFocusPolicy(Qt::NoFocus);
    chipCondensable(this);
    m_notifiers << m_block.bindableSocraticChipShown().addNotifier([this] { follow(); })
                << m_block.bindableSocraticLabel().addNotifier([this] { follow(); })
                << m_block.bindableSocraticHelpText().addNotifier([this] { follow(); });
    follow();
}

SocraticChip::~SocraticChip() = default;

// The accent look and the symbol are fixed in the constructor; here the texts change and the
// block's flag decides whether the chip is seen. An empty label doesn't hide it by itself.
void SocraticChip::follow()
{
    setCaption(m_block.socraticLabel());
    setAccessibleName(m_block.socraticLabel());
    setToolTip(m_block.socraticHelpText());
    setVisible(m_block.socraticChipShown());
}

} // namespace velmora

#include "moc_FramingChips.cpp"
