/*
 * Asks for a name and saves the call's context as a set under it. The constructor builds the whole
 * sheet and wires it: typing decides whether Save is enabled, Save hands the name to the facade
 * and accepts, and Cancel rejects without saving. The sheet holds only a reference to the facade,
 * which must outlive it.
 */
#include "Views/Context/SaveSetSheet.h"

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

SaveSetSheet::SaveSetSheet(ContextFacade &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(ContextPanelCopy::saveSetTitle());
    setAccessibleName(ContextPanelCopy::saveSetTitle());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::l);
    layout->addWidget(sheetTitleRow(u"square.stack.3d.up"_s, ContextPanelCopy::saveSetTitle(), this));
    layout->addWidget(
        sheetWrappingLabel(ContextPanelCopy::saveSetExplanation(), Typo::callout, Theme::inkSecondary, this));

    auto *field = new SettingsTextField(ContextPanelCopy::saveSetPlaceholder(), Typo::callout, Theme::surface,
        sheetFieldHeight, QString(), u"Set name"_s, this);
    // The styled field wraps a plain QLineEdit; the sheet keeps that inner editor to read the name
    // and follow its changes.
    m_name = field->lineEdit();
    layout->addWidget(field);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(Space::s);
    buttons->addStretch(1);
    m_cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, QString(), this);
    m_save = new StyledButton(PrimaryButtonStyle {}, u"Save"_s, QString(), this);
    // The field starts empty and textChanged fires only on a change, so the first state is set by
    // hand.
    m_save->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(m_name, &QLineEdit::textChanged, this,
        [this](const QString &name) { m_save->setEnabled(ContextPanelCopy::canSaveSet(name)); });
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The name is not checked again here: a disabled button sends no click, so the enabled state
    // is the only gate.
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        // As typed: the store trims the name again.
        m_context.saveContextSet(m_name->text());
        accept();
    });
    // Comes last, when the layout already holds everything the sheet shows.
    fitSheetToWidth(this, sheetWidth);
}

SaveSetSheet::~SaveSetSheet() = default;

void SaveSetSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_SaveSetSheet.cpp"
