#pragma once

#include "Presentation/AnswerActionRules.h"

#include <QDialog>

class QAbstractButton;
class QScrollArea;

namespace velmora {

class AnswerFacade;
class SectionLabel;
class StyledButton;
struct StagedAnswerAction;

// The modal review of one staged connected-app write. Field mode edits the values to be written;
// item mode, for a write that files one entry per item, unticks the items to leave out. Cancel
// (or Escape, or closing the window) drops the staged write; Create hands the edits to the store
// and starts the commit. The sheet never closes itself on Create: its owner closes it when the
// store no longer has the write staged. Edits stay in the sheet until Create.
class AnswerActionConfirmSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerActionConfirmSheet)

public:
    static constexpr int sheetWidth = 520;
    static constexpr int maximumListHeight = 320;

    // `pending` is the facade's staged action when the sheet opens; later changes to it (the
    // edits applied by Create) do not reach the sheet.
    AnswerActionConfirmSheet(AnswerFacade &answers, const StagedAnswerAction &pending, QWidget *parent = nullptr);
    ~AnswerActionConfirmSheet() override;

    const QString &pendingID() const { return m_pendingID; }
    const AnswerActionRules::ConfirmDraft &draft() const { return m_draft; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildItemList();
    QWidget *buildFieldEditor(const StagedAnswerAction &pending);
    void followDraft();
    void fitHeight();

    AnswerFacade &m_answers;
    QString m_pendingID;
    AnswerActionRules::ConfirmDraft m_draft;
    QScrollArea *m_scroll = nullptr;
    SectionLabel *m_countLabel = nullptr;
    StyledButton *m_create = nullptr;
    // Each item row's parts, redrawn when a tick changes.
    struct ItemRow
    {
        QString task;
        QAbstractButton *toggle;
        QWidget *text;
    };
    QList<ItemRow> m_itemRows;
};

} // namespace velmora
