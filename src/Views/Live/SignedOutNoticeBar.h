#pragma once

#include "Views/ThemedWidgets.h"

#include <QPointer>
#include <QWidget>

namespace velmora {

class NoticesFacade;
class Presentation;

// Says at the top of the window that the account session was lost without the user signing out,
// offers the sign-in sheet and dismisses the notice. Hidden, taking no room, while there is no
// notice or the build has no account backend.
class SignedOutNoticeBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignedOutNoticeBar)

public:
    explicit SignedOutNoticeBar(Presentation &presentation, QWidget *parent = nullptr);
    ~SignedOutNoticeBar() override;

    QString message() const;
    // The sign-in sheet while it is open.
    QWidget *signInSheet() const { return m_sheet; }

private:
    void follow();
    void presentSignIn();

    Presentation &m_presentation;
    NoticesFacade &m_notices;
    ThemedLabel *m_message;
    QPointer<QWidget> m_sheet;
    Notifiers m_notifiers;
};

} // namespace velmora
