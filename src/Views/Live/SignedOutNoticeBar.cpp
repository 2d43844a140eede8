/*
 * Shows a dismissible bar telling the user they are signed out, with a button that opens the
 * sign-in sheet. The notices facade owns both the text and whether the bar shows; follow copies
 * them over at construction and on each change. Dismissing only asks the facade, and the bar hides
 * once the facade's state says so.
 */
#include "Views/Live/SignedOutNoticeBar.h"

#include "DesignSystem/StyledButton.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/Live/NoticeBarFrame.h"
#include "Views/SignInSheet.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// Both the presentation and its notices facade are held by reference and must outlive the bar.
SignedOutNoticeBar::SignedOutNoticeBar(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_notices(presentation.notices())
{
    setObjectName(u"signedOutNotice.bar"_s);
    setAccessibleName(u"Signed-out notice"_s);
    const NoticeBarFrame frame = NoticeBarFrame::build(this, Theme::danger, Theme::danger);
    frame.symbol->setSymbol(u"exclamationmark.circle.fill"_s);
    m_message = frame.message;
    m_message->setObjectName(u"signedOutNotice.message"_s);
    auto *signIn = new StyledButton(QuietButtonStyle { true }, u"Sign in"_s, u"signedOutNotice.signIn"_s, frame.card);
    auto *dismiss = new StyledButton(
        IconButtonStyle { 20 }, u"Dismiss sign-out notice"_s, u"signedOutNotice.dismiss"_s, frame.card);
    dismiss->setSymbol(u"xmark"_s);
    dismiss->setToolTip(u"Dismiss sign-out notice"_s);
    // Top alignment keeps the buttons at the upper edge when the message makes the row taller.
    frame.row->addWidget(signIn, 0, Qt::AlignTop);
    frame.row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(signIn, &QAbstractButton::clicked, this, &SignedOutNoticeBar::presentSignIn);
    connect(dismiss, &QAbstractButton::clicked, &m_notices, &NoticesFacade::dismissSignedOutNotice);
    // The handles are stored because a notifier is unregistered when its handle is destroyed.
    // Neither reports the present value, hence the direct call to follow afterwards.
    m_notifiers << m_notices.bindableHasSignedOutNotice().addNotifier([this] { follow(); })
                << m_notices.bindableSignedOutMessage().addNotifier([this] { follow(); });
    follow();
}

SignedOutNoticeBar::~SignedOutNoticeBar() = default;

QString SignedOutNoticeBar::message() const
{
    return m_message->text();
}

// The text is set before the bar is shown, so it does not appear with an earlier message.
void SignedOutNoticeBar::follow()
{
    m_message->setText(m_notices.signedOutMessage());
    setVisible(m_notices.hasSignedOutNotice());
}

void SignedOutNoticeBar::presentSignIn()
{
    // One sheet at a time: a second press does nothing while the first is open. Closing deletes
    // the sheet, which clears m_sheet and lets the button work again.
    if (m_sheet)
        return;
    // No known address, no returning-user hint, no provider error: the notice already names them.
    auto *sheet = new SignInSheet(m_presentation, std::nullopt, std::nullopt, std::nullopt, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

} // namespace velmora

#include "moc_SignedOutNoticeBar.cpp"
