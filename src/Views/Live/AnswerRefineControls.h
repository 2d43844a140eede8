#pragma once

#include "Models/AI/AnswerRefine.h"
#include "Views/ThemedWidgets.h"

#include <QWidget>

class QGraphicsOpacityEffect;

namespace velmora {

class AnswerFacade;
class StyledButton;

// The row of rewrites under one answer: Condense and Elaborate, or a spinner and "Rewriting…"
// while this answer is being rewritten, then Undo rewrite while the last rewrite can be put back.
// The buttons wrap onto a second line in a narrow pane. It keeps nothing: what it shows follows
// `answers`, and every press is one command to it.
class AnswerRefineControls final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerRefineControls)

public:
    // `target`: the live answer, or an archived exchange by its id.
    AnswerRefineControls(AnswerFacade &answers, const AnswerRefine::Target &target, QWidget *parent = nullptr);
    ~AnswerRefineControls() override;

    const AnswerRefine::Target &target() const { return m_target; }

private:
    void follow();
    void refine(AnswerRefine::Kind kind);

    AnswerFacade &m_answers;
    AnswerRefine::Target m_target;
    QWidget *m_running;
    StyledButton *m_condense;
    StyledButton *m_elaborate;
    StyledButton *m_revert;
    QGraphicsOpacityEffect *m_condenseDim;
    QGraphicsOpacityEffect *m_elaborateDim;
    Notifiers m_notifiers;
};

} // namespace velmora
