#pragma once

#include "Models/AI/CapturedDecision.h"
#include "Models/AI/DecisionDraftOrigin.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace velmora {

class DecisionsFacade;
class StatusSegments;
class StyledButton;

// The look over a decision drafted from the call before it is filed: the user corrects it (or
// writes it from scratch) and files it or drops it. The sheet edits a copy of the draft; only
// "Add to Captured" hands it back, with the fields the sheet does not show unchanged. "Don't file",
// Escape and closing the window all dismiss the review the sheet was opened for. It never closes
// itself: it shows while the store holds that review.
class DecisionReviewSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DecisionReviewSheet)

public:
    DecisionReviewSheet(DecisionsFacade &decisions, quint64 reviewID, const CapturedDecision &proposal,
        DecisionDraftOrigin origin, QWidget *parent = nullptr);
    ~DecisionReviewSheet() override;

    const CapturedDecision &draft() const { return m_draft; }
    bool startedBlank() const { return m_startedBlank; }
    quint64 reviewID() const { return m_reviewID; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *statementField() const { return m_statement; }
    StatusSegments *statusPicker() const { return m_status; }
    QLineEdit *rationaleField() const { return m_rationale; }
    StyledButton *confirmButton() const { return m_confirm; }
    StyledButton *cancelButton() const { return m_cancel; }

    // Shows the sheet over `host`, window-modal, for each review that waits and closes it when
    // that review ends, for as long as `host` lives.
    static void presentWhileReviewing(DecisionsFacade &decisions, QWidget *host);

public Q_SLOTS:
    // Escape: the same as "Don't file".
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followDraft();

    DecisionsFacade &m_decisions;
    quint64 m_reviewID;
    CapturedDecision m_draft;
    bool m_startedBlank;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_statement = nullptr;
    StatusSegments *m_status = nullptr;
    QLineEdit *m_rationale = nullptr;
    StyledButton *m_cancel = nullptr;
    StyledButton *m_confirm = nullptr;
};

} // namespace velmora
