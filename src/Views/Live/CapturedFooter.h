#pragma once

#include "Views/ThemedWidgets.h"

#include "Models/AI/LedgerDecision.h"
#include "Models/QuickPrompt.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

class QVariantAnimation;
class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

class ActivitySpinner;
class DecisionsFacade;
class LedgerReadFollower;
class Presentation;
class StyledButton;

// The footer's small capsule that runs the built-in "logdecision" prompt: the store's capture of
// the decision just made. Enabled once the call has a transcript line; no busy state of its own.
// Shows nothing when the prompt catalogue has no such prompt.
class LogDecisionButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogDecisionButton)

public:
    explicit LogDecisionButton(Presentation &presentation, QWidget *parent = nullptr);
    // Over a given catalogue, for a build whose catalogue may lack the prompt.
    LogDecisionButton(Presentation &presentation, const QList<QuickPrompt> &catalogue, QWidget *parent = nullptr);
    ~LogDecisionButton() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    Presentation &m_presentation;
    std::optional<QuickPrompt> m_prompt;
    Notifiers m_notifiers;
};

// The strip at the foot of the live call listing the decisions filed to the team's Decision
// Ledger during the call: a header (fold toggle, caption, count line while folded, Log decision,
// refresh) over one notice or a card of up to `rowLimit` decisions; a row opens the decision's
// edit sheet. Draws nothing when no ledger is configured. While on screen it reads the ledger by
// itself, quietly, and again after every new account session and each sign-in or sign-out.
class CapturedFooter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CapturedFooter)

public:
    // `summaryOnly`: the header alone, with the count line whenever something was filed.
    // `carded`: a padded full-width strip on the surface colour.
    CapturedFooter(Presentation &presentation, int rowLimit, bool summaryOnly, bool carded, QWidget *parent = nullptr);
    ~CapturedFooter() override;

    int rowLimit() const { return m_rowLimit; }
    bool isSummaryOnly() const { return m_summaryOnly; }
    bool isCarded() const { return m_carded; }
    // The section under the header while it shows (the notice or the card).
    QWidget *section() const { return m_section; }
    // The choice of ledger team, shown while the account lists several and none is chosen.
    QWidget *teamChoice() const { return m_teamChoice; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    void showRows(const QList<LedgerDecision> &rows, qsizetype moreCount);
    // Folds or unfolds the section, animated when the fold state itself changed on screen.
    void setSectionShown(bool shown, bool animate);

    Presentation &m_presentation;
    DecisionsFacade &m_decisions;
    int m_rowLimit;
    bool m_summaryOnly;
    bool m_carded;
    LedgerReadFollower *m_reads;
    StyledButton *m_fold;
    ThemedLabel *m_summary;
    ActivitySpinner *m_spinner;
    StyledButton *m_refresh;
    QWidget *m_section;
    ThemedLabel *m_notice;
    QWidget *m_failure;
    ThemedLabel *m_failureText;
    QWidget *m_card;
    QVBoxLayout *m_rowsLayout;
    QList<LedgerDecision> m_shownRows;
    qsizetype m_shownMore = 0;
    std::optional<bool> m_shownCollapsed;
    bool m_sectionShown = false;
    bool m_hiddenWithoutLedger = false;
    QVariantAnimation *m_foldMotion;
    QWidget *m_teamChoice = nullptr;
    QHBoxLayout *m_teamButtons = nullptr;
    Notifiers m_notifiers;
};

} // namespace velmora
