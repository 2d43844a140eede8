/*
 * Takes a pasted board link and leaves the judgement of it to the MiroBoardChoice that the dialog
 * owns. Each edit runs follow(), which shows the choice's message and enables the use button;
 * pressing that button runs use(), which closes the sheet if the choice takes the link.
 */
#include "Views/MiroBoardSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/MiroBoardChoice.h"
#include "Views/ProviderSheetColumn.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int boardFieldHeight = 28;

} // namespace

MiroBoardSheet::MiroBoardSheet(std::unique_ptr<MiroBoardChoice> choice, QWidget *parent)
    : QDialog(parent)
    , m_choice(std::move(choice))
{
    setObjectName(u"connected.miro.sheet"_s);
    QVBoxLayout *column = providerSheetColumn(this, u"Choose a Miro board"_s,
        u"Prompts can read this board during the current call. A link to a specific "
        u"item keeps that item selected. The choice clears for a new call or "
        u"connection."_s);

    auto *field = new SettingsTextField(u"Miro board link"_s, Typo::callout, Theme::surface, boardFieldHeight,
        u"connected.miro.board-link"_s, u"Miro board link"_s, this);
    m_link = field->lineEdit();
    column->addWidget(field);

    m_message = new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, this);
    m_message->setObjectName(u"connected.miro.message"_s);
    m_message->setWordWrap(true);
    // QLabel otherwise guesses the format, and a message that looks like markup would be shown as
    // rich text.
    m_message->setTextFormat(Qt::PlainText);
    column->addWidget(m_message);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"connected.miro.cancel"_s, this);
    m_use = new StyledButton(QuietButtonStyle { true }, u"Use this board"_s, u"connected.miro.use-board"_s, this);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_use);
    column->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_use, &QAbstractButton::clicked, this, &MiroBoardSheet::use);
    connect(m_link, &QLineEdit::textChanged, this, &MiroBoardSheet::follow);

    // The board stored for this call and connection, if there still is one.
    m_link->setText(m_choice->storedLink());
    // An empty stored link leaves the empty field unchanged, so textChanged does not fire; this
    // call sets the first message and button state in that case too.
    follow();
    setFixedWidth(sheetWidth);
}

// The choice's type is complete here, as its unique_ptr needs for deletion; the header just
// declares it.
MiroBoardSheet::~MiroBoardSheet() = default;

void MiroBoardSheet::follow()
{
    const QString message = m_choice->message(m_link->text());
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_use->setEnabled(m_choice->canUse(m_link->text()));
}

void MiroBoardSheet::use()
{
    // The choice can still refuse a link for which the button was enabled. The sheet then stays
    // open and follow() asks for the message and button state again.
    if (m_choice->use(m_link->text()))
        accept();
    else
        follow();
}

} // namespace velmora

#include "moc_MiroBoardSheet.cpp"
