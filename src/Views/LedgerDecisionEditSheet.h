#pragma once

#include "Models/AI/LedgerDecision.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace velmora {

class DecisionsFacade;
class StatusSegments;
class StyledButton;
class ThemedLabel;

// The edit of a decision already filed to the team's ledger: its title, statement, status and
// rationale, seeded untrimmed from the decision. "Save" hands the four texts to the store as
// typed; the store's progress and failure show in the save button and the error line. "Cancel",
// Escape and closing the window end the edit the sheet was opened for and stop its save. The
// sheet never closes itself: it shows while the store holds that edit.
class LedgerDecisionEditSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerDecisionEditSheet)

public:
    LedgerDecisionEditSheet(
        DecisionsFacade &decisions, quint64 editToken, const LedgerDecision &decision, QWidget *parent = nullptr);
    ~LedgerDecisionEditSheet() override;

    quint64 editToken() const { return m_editToken; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *statementField() const { return m_statement; }
    StatusSegments *statusPicker() const { return m_status; }
    QLineEdit *rationaleField() const { return m_rationale; }
    ThemedLabel *errorLine() const { return m_error; }
    StyledButton *saveButton() const { return m_save; }
    StyledButton *cancelButton() const { return m_cancel; }

    // Shows the sheet over `host`, window-modal, for each edit the store opens and closes it when
    // that edit ends, for as long as `host` lives.
    static void presentWhileEditing(DecisionsFacade &decisions, QWidget *host);

public Q_SLOTS:
    // Escape: the same as "Cancel".
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followStore();

    DecisionsFacade &m_decisions;
    quint64 m_editToken;
    QString m_id;
    QString m_statusValue;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_statement = nullptr;
    StatusSegments *m_status = nullptr;
    QLineEdit *m_rationale = nullptr;
    ThemedLabel *m_error = nullptr;
    StyledButton *m_cancel = nullptr;
    StyledButton *m_save = nullptr;
};

} // namespace velmora
