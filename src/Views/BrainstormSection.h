#pragma once

#include "Views/ThemedWidgets.h"

#include <QPlainTextEdit>
#include <QWidget>

class QAbstractButton;
class QVariantAnimation;

namespace velmora {

class ChipFlow;
class ComposerFacade;
class Presentation;

// The goal's text field: one to four lines tall, scrolling beyond; Return submits, Shift+Return
// breaks the line.
class GoalTextEdit final : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoalTextEdit)

public:
    explicit GoalTextEdit(QWidget *parent = nullptr);
    ~GoalTextEdit() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The lines shown without scrolling: the text's wrapped lines (the placeholder's while
    // empty), one to four.
    int shownLines() const;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int wrappedLines() const;
    void followLines();
};

// The goal card's editing form: the target symbol beside the field, on a surface whose border
// turns to the accent while the field has the keyboard focus.
class GoalField final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoalField)

public:
    explicit GoalField(QWidget *parent = nullptr);
    ~GoalField() override;

    GoalTextEdit *edit() const { return m_edit; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GoalTextEdit *m_edit;
    // 0 resting, 1 focused; between while the border changes.
    double m_focus = 0;
    QVariantAnimation *m_border;
};

// The call's goal: its text on a tinted card with an edit button once settled, else the field it
// is typed in. Every keystroke is the goal; the card keeps only whether it is being edited. The
// home screen's hero card and the copilot block show the same goal.
class GoalCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoalCard)

public:
    explicit GoalCard(ComposerFacade &composer, QWidget *parent = nullptr);
    ~GoalCard() override;

    bool isSettled() const;
    GoalTextEdit *field() const { return m_field->edit(); }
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
    GoalField *m_field;
    Notifiers m_notifiers;
};

// The copilot block over the pane's tabs: the call's goal (which the tour points at), a note
// when the copilot proposed it, the chips that set how the assistant reads the call, the
// counterparts added, and notes on an engine switch and a synced calendar event.
class BrainstormSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrainstormSection)

public:
    explicit BrainstormSection(Presentation &presentation, QWidget *parent = nullptr);
    ~BrainstormSection() override;

    GoalCard *goalCard() const { return m_goal; }
    QWidget *proposedRow() const { return m_proposed; }
    QAbstractButton *clearProposedButton() const { return m_clearProposed; }
    QWidget *chipRow() const { return m_chipRow; }
    ChipFlow *chipFlow() const { return m_chipFlow; }
    QWidget *engineNote() const { return m_engineNote; }
    QWidget *calendarNote() const { return m_calendarNote; }
    // The note texts as shown.
    QString engineNoteText() const;
    QString calendarNoteText() const;

private:
    void follow();

    Presentation &m_presentation;
    GoalCard *m_goal;
    QWidget *m_proposed;
    QAbstractButton *m_clearProposed;
    QWidget *m_chipRow;
    ChipFlow *m_chipFlow;
    QWidget *m_engineNote;
    ThemedLabel *m_engineText;
    QWidget *m_calendarNote;
    ThemedLabel *m_calendarText;
    Notifiers m_notifiers;
};

} // namespace velmora
