#pragma once

#include "Presentation/AnswerActionRules.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QTimer;

namespace velmora {

class AnswerActionConfirmSheet;
class AnswerFacade;
class ExportFacade;
class FlowLayout;
class SectionLabel;

// One capsule chip of the actions row: a leading symbol (a small spinner while its operation runs)
// and one line of text cut at the end. Action chips and save-as chips differ only in colours.
class AnswerChip final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerChip)

public:
    enum class Kind { action, saveAs };

    AnswerChip(Kind kind, const QString &symbol, const QString &text, QWidget *parent = nullptr);
    ~AnswerChip() override;

    Kind kind() const { return m_kind; }
    // At most this wide (the row's width), cutting its text; unlimited when not positive.
    void setWidthLimit(int limit);
    void setState(const AnswerActionRules::ChipState &state);
    const AnswerActionRules::ChipState &state() const { return m_state; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QString m_symbol;
    AnswerActionRules::ChipState m_state;
    QTimer *m_spin;
    int m_angle = 0;
    int m_widthLimit = 0;
};

// The strip under the live answer saying what can be done with it: one chip per connected-app
// write planned for the answer, one chip per format the answer can be saved as, and the line
// saying what the last action or export did. An action chip only stages its write: the confirm
// sheet opens while the store holds a staged write and closes once it does not. A save-as chip
// starts its export at once; the Word file's asks where it goes first, in a save panel over the
// row's window that does not block, and the store's export starts once the panel has answered.
// The row keeps no state of its own; the answer feed decides when it shows.
//
// Built by the answer feed as AnswerActionsRow(presentation.answer(), presentation.exports(),
// parent).
class AnswerActionsRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerActionsRow)

public:
    AnswerActionsRow(AnswerFacade &answers, ExportFacade &exports, QWidget *parent = nullptr);
    ~AnswerActionsRow() override;

    // The sheet open for the staged write; null while none is staged.
    AnswerActionConfirmSheet *confirmSheet() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void limitChipWidths();
    void followActions();
    void followExports();
    void followResult();
    void followResultAnimated(bool animated);
    void followStaged();

    AnswerFacade &m_answers;
    ExportFacade &m_exports;
    QWidget *m_actionGroup = nullptr;
    SectionLabel *m_actionTitle = nullptr;
    FlowLayout *m_actionChips = nullptr;
    FlowLayout *m_exportChips = nullptr;
    QWidget *m_resultLine = nullptr;
    QLabel *m_resultText = nullptr;
    QGraphicsOpacityEffect *m_resultFade = nullptr;
    QPointer<AnswerActionConfirmSheet> m_sheet;
};

} // namespace velmora
