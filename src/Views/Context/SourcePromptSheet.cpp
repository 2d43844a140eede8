/*
 * Builds the link sheet once in the constructor, then keeps it in step with the store through
 * follow(), which runs on each edit of the field and whenever link access or the importing flag
 * changes. follow() alone decides whether a link may be added; add() just reads the button's
 * state. An attach that returns false leaves the sheet open with its text intact, while choosing
 * from Drive closes it at once.
 */
#include "Views/Context/SourcePromptSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/ContextPanelCopy.h"
#include "Views/Context/SheetParts.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

SourcePromptSheet::SourcePromptSheet(ContextFacade &context, SourceKind kind, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_kind(kind)
{
    setWindowModality(Qt::WindowModal);
    const QString title = ContextSourceKinds::sheetTitle(kind);
    setWindowTitle(title);
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::l);
    layout->addWidget(sheetTitleRow(ContextSourceKinds::symbol(kind), title, this));
    layout->addWidget(
        sheetWrappingLabel(ContextSourceKinds::sheetExplanation(kind), Typo::callout, Theme::inkSecondary, this));
    // A note that is only a hint is drawn in the faint ink; other notes take the accent colour so
    // that they stand out.
    m_note = sheetWrappingLabel(ContextSourceKinds::accessNote(kind), Typo::caption,
        ContextSourceKinds::accessNoteIsHint(kind) ? Theme::inkTertiary : Theme::accentText, this);
    layout->addWidget(m_note);

    auto *field = new SettingsTextField(ContextSourceKinds::linkPlaceholder(kind), Typo::callout, Theme::surface,
        sheetFieldHeight, QString(), u"Link"_s, this);
    m_link = field->lineEdit();
    layout->addWidget(field);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(Space::s);
    buttons->addStretch(1);
    m_cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, QString(), this);
    buttons->addWidget(m_cancel);
    // For the other kinds m_choose keeps its null default, so callers of chooseFromDriveButton()
    // have to check it.
    if (ContextSourceKinds::isGoogle(kind)) {
        m_choose = new StyledButton(
            QuietButtonStyle { .prominent = true }, ContextSourceKinds::chooseFromDriveTitle(), QString(), this);
        m_choose->setToolTip(ContextSourceKinds::chooseFromDriveTooltip());
        buttons->addWidget(m_choose);
        connect(m_choose, &QAbstractButton::clicked, this, [this] {
            // Whatever the field holds, empty included.
            m_context.chooseFromDrive(m_link->text());
            accept();
        });
    }
    m_add = new StyledButton(PrimaryButtonStyle {}, u"Add"_s, QString(), this);
    buttons->addWidget(m_add);
    layout->addLayout(buttons);

    // follow() uses m_note, m_link and m_add, which have no value until the lines above assign
    // them, so nothing that can call it is connected earlier.
    connect(m_link, &QLineEdit::textChanged, this, &SourcePromptSheet::follow);
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_add, &QAbstractButton::clicked, this, &SourcePromptSheet::add);
    // Qt drops a property callback once its notifier object is destroyed, so the sheet holds both
    // for its whole life.
    m_notifiers << context.bindableLinkSourceAccess().addNotifier([this] { follow(); })
                << context.bindableContextImporting().addNotifier([this] { follow(); });
    // Adding a notifier does not call it, so the first state is set by hand. The fit after it is
    // still needed, because follow() refits only when the note's visibility changes.
    follow();
    fitSheetToWidth(this, sheetWidth);
}

SourcePromptSheet::~SourcePromptSheet() = default;

void SourcePromptSheet::follow()
{
    const bool noteShown = !m_context.hasLinkAccess(m_kind);
    // isHidden() tells the note's own flag, whereas isVisible() would be false for as long as the
    // sheet is off screen. Note wanted and hidden makes true == true, so it is shown; wanted and
    // already shown makes false == true, so typing causes no refit.
    if (m_note->isHidden() == noteShown) {
        m_note->setVisible(noteShown);
        fitSheetToWidth(this, sheetWidth);
    }
    // While another import runs, "Add" waits rather than closing the sheet on a link that would be
    // dropped.
    m_add->setEnabled(ContextPanelCopy::canAddLink(m_link->text()) && !m_context.contextImporting());
}

void SourcePromptSheet::add()
{
    if (!m_add->isEnabled())
        return;
    // As typed: the importers trim and parse it themselves.
    if (m_context.attachLinkedSource(m_kind, m_link->text()))
        accept();
}

void SourcePromptSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_SourcePromptSheet.cpp"
