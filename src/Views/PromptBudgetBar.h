#pragma once

#include "Models/TokenEstimate.h"
#include "Presentation/PromptBudgetRules.h"

#include <QWidget>

#include <optional>

namespace velmora {

class ThemedLabel;

// The bar that draws a prompt input's four parts to scale against the 6,000-token mark, with the
// mark's line; as wide and as high as its host makes it.
class InputBudgetRail final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputBudgetRail)

public:
    explicit InputBudgetRail(const TokenEstimate &estimate, QWidget *parent = nullptr);
    ~InputBudgetRail() override;

    void setEstimate(const TokenEstimate &estimate);
    const TokenEstimate &estimate() const { return m_estimate; }
    QSize sizeHint() const override { return { 120, 6 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TokenEstimate m_estimate;
};

// The estimated total and its status against the mark over a thin rail. The wording shortens to
// the width it is given; the rail keeps the full width. It marks itself as something that opens
// (a chevron) but takes no action: its host decides what opens and names the control.
class BudgetSummary final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BudgetSummary)

public:
    using TotalStyle = PromptBudget::TotalStyle;

    explicit BudgetSummary(const TokenEstimate &estimate, QWidget *parent = nullptr);
    ~BudgetSummary() override;

    void setEstimate(const TokenEstimate &estimate);
    // The wording shown at the current width.
    TotalStyle shownStyle() const;
    QString shownText() const;

private:
    class Line;
    Line *m_line;
    InputBudgetRail *m_rail;
};

// One line of the breakdown panel: a coloured dot, the part's name, an optional detail and its
// token estimate at the trailing edge. An excluded part is drawn muted.
class BreakdownRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BreakdownRow)

public:
    explicit BreakdownRow(const PromptBudget::BreakdownLine &line, QWidget *parent = nullptr);
    ~BreakdownRow() override;

    const PromptBudget::BreakdownLine &line() const { return m_line; }
    QString tokenText() const;

private:
    PromptBudget::BreakdownLine m_line;
    ThemedLabel *m_tokens;
};

// What goes into a prompt's input: the total, a taller rail, one row per part and a note on what
// the estimate leaves out. 340 wide; its height follows its content.
class PromptBudgetDetails final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptBudgetDetails)

public:
    static constexpr int panelWidth = 340;

    PromptBudgetDetails(const TokenEstimate &estimate, qint64 connectedAppsTokenPotential, bool connectedAppsEnabled,
        QWidget *parent = nullptr);
    ~PromptBudgetDetails() override;

    QList<BreakdownRow *> rows() const;
};

} // namespace velmora
