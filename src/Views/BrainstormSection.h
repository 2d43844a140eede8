#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

class QAbstractButton;
class QLineEdit;

namespace velmora {

class ComposerFacade;
class Presentation;

// The call's goal: its text on a tinted card with an edit button once settled, else the field it
// is typed in. Every keystroke is the goal; the card keeps only whether it is being edited.
class GoalCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoalCard)

public:
    explicit GoalCard(ComposerFacade &composer, QWidget *parent = nullptr);
    ~GoalCard() override;

    bool isSettled() const;
    QLineEdit *field() const { return m_field; }
    QAbstractButton *editButton() const { return m_edit; }
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void setEditing(bool editing);

    ComposerFacade &m_composer;
    bool m_editing = false;
    QWidget *m_settled;
    ThemedLabel *m_text;
    QAbstractButton *m_edit;
    QWidget *m_editor;
    QLineEdit *m_field;
    Notifiers m_notifiers;
};

// The copilot block over the pane's tabs: the call's goal, which the tour points at.
class BrainstormSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrainstormSection)

public:
    explicit BrainstormSection(Presentation &presentation, QWidget *parent = nullptr);
    ~BrainstormSection() override;

    GoalCard *goalCard() const { return m_goal; }

private:
    GoalCard *m_goal;
};

} // namespace velmora
