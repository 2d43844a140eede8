#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QVariantAnimation;

namespace velmora {

class FirstMeetingFeedbackFacade;
class Presentation;
class StyledButton;

// How the user's first call went: one tap for a rating, then an optional note and e-mail address.
// Send stores the answer and starts its upload without waiting for it; "Not now" stores nothing.
// Either way the sheet closes, and the store hears of it through finished().
class FirstMeetingFeedbackSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirstMeetingFeedbackSheet)

public:
    explicit FirstMeetingFeedbackSheet(Presentation &presentation, QWidget *parent = nullptr);
    ~FirstMeetingFeedbackSheet() override;

    FirstMeetingFeedbackFacade &facade() const { return *m_facade; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followChoice();
    void send();

    FirstMeetingFeedbackFacade *m_facade;
    StyledButton *m_worked;
    StyledButton *m_didNotWork;
    StyledButton *m_send;
    QWidget *m_details;
    QPlainTextEdit *m_note;
    QLineEdit *m_email;
    QVariantAnimation *m_fade;
};

} // namespace velmora
