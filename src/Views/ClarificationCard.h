#pragma once

#include "Models/ClarifyingQuestion.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class ClarificationAnswerSheet;
class StyledButton;

/*
 * The questions the assistant asks before answering a typed request: per question its options
 * (check boxes for multiple choice, radios for single choice) and a free-text line, then
 * "Answer anyway" and, once something is answered, "Continue".
 *
 * The answer feed places the card while a clarification is pending and removes it once the store
 * has cleared it. The card never reaches the store; it ends through the feed's callbacks:
 * - `onResolve` gets the answered questions' answers in question order (picks as option ids,
 *   free text untrimmed), from "Continue", Ctrl+Return once something is answered, or Return in
 *   any free-text line; the list may be empty (Return in a blank line). It may be called again by
 *   a second press: the store ignores a call once nothing is pending.
 * - `onSkip` from "Answer anyway", or Ctrl+Return while nothing is answered.
 * What the user entered lives as long as the card: hiding and showing it again keeps it.
 */
class ClarificationCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClarificationCard)

public:
    using ResolveHandler = std::function<void(const QList<ClarificationAnswer> &answers)>;
    using SkipHandler = std::function<void()>;

    ClarificationCard(
        PendingClarification pending, ResolveHandler onResolve, SkipHandler onSkip, QWidget *parent = nullptr);
    ~ClarificationCard() override;

    const PendingClarification &pending() const { return m_pending; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *header();
    QWidget *questionBlock(const ClarifyingQuestion &question);
    QWidget *actions();
    void toggle(const ClarifyingQuestion &question, const QUuid &optionID);
    void setOther(const ClarifyingQuestion &question, const QString &text);
    void submit();
    // Brings the rows and the actions row in line with the answers.
    void follow();

    PendingClarification m_pending;
    ResolveHandler m_onResolve;
    SkipHandler m_onSkip;
    std::unique_ptr<ClarificationAnswerSheet> m_answers;
    StyledButton *m_skip = nullptr;
    StyledButton *m_continue = nullptr;
    // Each option row's update from the answers.
    std::vector<std::function<void()>> m_followers;
};

} // namespace velmora
