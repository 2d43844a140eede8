#pragma once

#include "Views/ThemedWidgets.h"

#include <QFrame>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AskComposer;
class BlindSpotComposerControl;
class ContextFacade;
class ContextSection;
class Presentation;
class PromptDockFacade;
class QuickPromptsBar;
class StyledButton;

// The dock's button that reads the connected apps for material about the call's goal; hidden
// while there is no unmuted connected app or no goal.
class ResearchChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResearchChip)

public:
    explicit ResearchChip(PromptDockFacade &dock, QWidget *parent = nullptr);
    ~ResearchChip() override;

    StyledButton *button() const { return m_button; }

private:
    void follow();

    PromptDockFacade &m_dock;
    StyledButton *m_button;
    Notifiers m_notifiers;
};

// What the context button opens: the call context panel and the past calls that can join it.
class ContextPopover final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextPopover)

public:
    explicit ContextPopover(Presentation &presentation, QWidget *parent = nullptr);
    ~ContextPopover() override;

    ContextSection *section() const { return m_section; }
    // The caption and rows of the past calls; hidden when none is offered.
    QWidget *pastCalls() const { return m_pastCalls; }
    // As tall as its content, up to its limit; the rest scrolls.
    void fitHeight();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildPastCalls();

    PromptDockFacade &m_dock;
    QScrollArea *m_scroll;
    ContextSection *m_section;
    QWidget *m_pastCalls;
    QVBoxLayout *m_pastCallRows;
    Notifiers m_notifiers;
};

// The dock's button that tells how much context the call has and opens the context popover.
class ContextButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextButton)

public:
    explicit ContextButton(Presentation &presentation, QWidget *parent = nullptr);
    ~ContextButton() override;

    StyledButton *button() const { return m_button; }
    // Open while shown; made on the first use.
    ContextPopover *popover() const { return m_popover; }
    void openPopover();

private:
    void follow();

    Presentation &m_presentation;
    PromptDockFacade &m_dock;
    StyledButton *m_button;
    ContextPopover *m_popover = nullptr;
    Notifiers m_notifiers;
};

// The strip under the copilot pane where the user runs a prompt: its caption with the research
// chip and the context button, the quick prompts, the blind-spot switch and the ask composer.
class RunPromptDock final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunPromptDock)

public:
    explicit RunPromptDock(Presentation &presentation, QWidget *parent = nullptr);
    ~RunPromptDock() override;

    ResearchChip *researchChip() const { return m_research; }
    ContextButton *contextButton() const { return m_context; }
    QuickPromptsBar *quickPrompts() const { return m_prompts; }
    BlindSpotComposerControl *blindSpots() const { return m_blindSpots; }
    AskComposer *composer() const { return m_composer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ResearchChip *m_research;
    ContextButton *m_context;
    QuickPromptsBar *m_prompts;
    BlindSpotComposerControl *m_blindSpots;
    AskComposer *m_composer;
};

} // namespace velmora
