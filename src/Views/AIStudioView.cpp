/*
 * Assembles the copilot pane, with its header, brainstorm block, tab strip and a stack of three
 * pages, and keeps it in step with the presentation's facades. Property notifiers run the follow
 * methods, which take no values but read the current state afresh, so they can be repeated and are
 * also called once during construction. Pressing a tab only asks the navigation facade; the page
 * on show is worked out from the stored tab, the past call history and the tour. The prompt editor
 * dialog likewise opens and closes with the composer's draft.
 */
#include "Views/AIStudioView.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "Models/AI/PromptDraft.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/CopilotPaneRules.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptDockFacade.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/AIResponseView.h"
#include "Views/AnswerExportMenu.h"
#include "Views/BrainstormSection.h"
#include "Views/HeadsUpsPane.h"
#include "Views/Live/PaneHeader.h"
#include "Views/LiveHistoryBrowser.h"
#include "Views/PromptEditorView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// Members are initialised in the order of their declaration, so m_trailing must be declared before
// m_trailingRow and m_stripHolder before m_stripRow. The widgets start without a parent and get
// one when the header, a layout or the stack takes them in.
AIStudioView::AIStudioView(Presentation &presentation, std::function<void()> onCollapse, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_count(new AssistantAnswerCount(0))
    , m_dots(new BreathingDots(Theme::accent))
    , m_trailing(new QWidget)
    , m_trailingRow(new QHBoxLayout(m_trailing))
    , m_block(new BrainstormSection(presentation))
    , m_stripHolder(new QWidget)
    , m_stripRow(new QHBoxLayout(m_stripHolder))
    , m_content(new QStackedWidget)
    , m_feed(new ResponseView(presentation))
    , m_headsUps(new HeadsUpsPane(presentation))
    , m_pastCalls(new LiveHistoryBrowser(presentation, std::nullopt, true, true))
{
    setObjectName(u"copilot.pane"_s);
    setProperty("tourAnchor", u"copilot"_s);

    auto *leading = new QWidget;
    auto *leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->setSpacing(0);
    leadingRow->addWidget(m_count, 0, Qt::AlignVCenter);
    leadingRow->addSpacing(Space::xs);
    leadingRow->addWidget(m_dots, 0, Qt::AlignVCenter);
    m_dots->setObjectName(u"copilot.streaming"_s);
    m_trailingRow->setContentsMargins(0, 0, 0, 0);
    m_trailingRow->setSpacing(Space::xs);
    // Stays hidden until setTrailingWidgets() puts something in it.
    m_trailing->hide();
    m_header = new PaneHeader(u"copilot.header"_s,
        { .icon = u"sparkles"_s,
            .title = u"Copilot"_s,
            .shortcut = u"Ctrl+\\"_s,
            .onCollapse = std::move(onCollapse),
            .leading = leading,
            .trailing = m_trailing },
        this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    auto *block = new QWidget(this);
    auto *blockRow = new QVBoxLayout(block);
    blockRow->setContentsMargins(Space::l, Space::m, Space::l, 0);
    blockRow->addWidget(m_block);
    column->addWidget(block);
    m_stripRow->setContentsMargins(Space::l, Space::m, Space::l, 0);
    // followTabs() inserts the strip at index 0, ahead of this stretch, which keeps the pills at
    // the left edge.
    m_stripRow->addStretch();
    m_stripHolder->setParent(this);
    column->addWidget(m_stripHolder);
    m_content->setParent(this);
    // Where the tour's copilot examples go: under the tab strip they switch.
    m_content->setProperty("tourAnchor", u"copilotContent"_s);
    m_content->addWidget(m_feed);
    m_content->addWidget(m_headsUps);
    m_content->addWidget(m_pastCalls);
    // The only stretch factor in the column, so the pages take the height the rows above leave
    // over.
    column->addWidget(m_content, 1);

    AnswerFacade &answer = presentation.answer();
    // A notifier works only as long as its handle exists, which is why the handles are collected
    // in m_notifiers. It reports later changes only, so the count and the dots are also set
    // directly below.
    m_notifiers << answer.bindableHistory().addNotifier([this, &answer] {
        m_count->setCount(int(answer.history().size()));
    }) << answer.bindableIsStreaming().addNotifier([this] { followStreaming(); });
    m_count->setCount(int(answer.history().size()));
    followStreaming();

    const auto tabs = [this] { followTabs(); };
    NavigationFacade &navigation = presentation.navigation();
    SignalCardsFacade &cards = presentation.signalCards();
    // These are the inputs of followTabs(): the selected tab, the tour and the past call history
    // decide which tabs exist and which one is shown, and the two suggestion properties feed the
    // unseen count passed to the titles.
    m_notifiers << navigation.bindableCopilotTab().addNotifier(tabs)
                << navigation.bindableTourPresence().addNotifier(tabs)
                << presentation.promptDock().bindableHasPastCallHistory().addNotifier(tabs)
                << cards.bindableSuggestions().addNotifier(tabs)
                << cards.bindableUnseenSuggestionIDs().addNotifier(tabs);
    followTabs();

    // The tracker button and the copy and export menu of the finished answer.
    auto *exportControls = new AnswerExportControls(presentation);
    setTrailingWidgets({ exportControls });
    // Remembered so that a later setTrailingWidgets() deletes these controls, which the pane made
    // itself, instead of handing them back like a caller's widgets.
    m_ownTrailing = exportControls;

    // Must be set before followPromptDraft() runs below, since without a factory a waiting draft
    // opens no editor.
    m_editorFactory = [&presentation](const PromptDraft &draft, QWidget *parent) -> QDialog * {
        return new PromptEditorView(presentation, draft, parent);
    };
    ComposerFacade &composer = presentation.composer();
    const auto draft = [this] { followPromptDraft(); };
    // The flag and the draft can change one after the other, giving two calls for one edit. The
    // second is harmless: it finds an editor open for the same draft id and leaves it.
    m_notifiers << composer.bindableHasPromptDraft().addNotifier(draft)
                << composer.bindablePromptDraft().addNotifier(draft);
    followPromptDraft();
}

void AIStudioView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the pane comes on screen; the window coming back from the taskbar is no new look.
    if (!event->spontaneous())
        m_presentation.navigation().reportSurfaceOpened(AnalyticsEvent::Surface::aiStudio);
}

// An editor parented to the pane is deleted by the base class after this body has run. A finished
// signal arriving then would call into a pane already partly destroyed.
AIStudioView::~AIStudioView()
{
    // Closed with the pane, not by the user: the edit stays the store's.
    if (m_editor)
        m_editor->disconnect(this);
}

QList<CopilotTab> AIStudioView::availableTabs() const
{
    return CopilotPane::availableTabs(
        m_presentation.promptDock().hasPastCallHistory(), m_presentation.navigation().tourPresence().copilotTab);
}

// The tab actually on show, which can differ from the navigation's stored copilotTab(). Code that
// needs what the user sees must ask here.
CopilotTab AIStudioView::effectiveTab() const
{
    return CopilotPane::effectiveTab(m_presentation.navigation().copilotTab(),
        m_presentation.promptDock().hasPastCallHistory(), m_presentation.navigation().tourPresence().copilotTab);
}

QString AIStudioView::tabTitle(CopilotTab tab) const
{
    const SignalCardsFacade &cards = m_presentation.signalCards();
    return CopilotPane::tabTitle(tab, CopilotPane::unseenCount(cards.suggestions(), cards.unseenSuggestionIDs()));
}

QWidget *AIStudioView::shownContent() const
{
    return m_content->currentWidget();
}

void AIStudioView::followStreaming()
{
    m_dots->setVisible(m_presentation.answer().isStreaming());
}

// Rebuilds the strip only when the set of tabs or a title has changed, for example through a new
// unseen count; a mere change of selection moves the highlight on the existing strip. The page is
// switched in either case.
void AIStudioView::followTabs()
{
    const QList<CopilotTab> tabs = availableTabs();
    QStringList titles;
    for (const CopilotTab tab : tabs)
        titles << tabTitle(tab);
    const CopilotTab shown = effectiveTab();
    if (!m_strip || tabs != m_stripTabs || titles != m_stripTitles) {
        // Has to be read before the old strip is hidden, because hiding a focused widget moves the
        // focus elsewhere.
        const bool hadFocus = m_strip && m_strip->isAncestorOf(focusWidget());
        if (m_strip) {
            // Later: this may run inside one of its pills' presses.
            m_strip->hide();
            m_strip->deleteLater();
        }
        QList<QVariant> values;
        for (const CopilotTab tab : tabs)
            values << QVariant::fromValue(tab);
        const auto title = [this](const QVariant &tab) { return tabTitle(tab.value<CopilotTab>()); };
        const auto identifier = [](const QVariant &tab) { return CopilotPane::tabIdentifier(tab.value<CopilotTab>()); };
        m_strip = new PillTabStrip(values, QVariant::fromValue(shown), title, std::nullopt, identifier,
            CopilotPane::stripLabel.toString(), m_stripHolder);
        m_strip->setObjectName(u"copilot.tabstrip"_s);
        m_stripRow->insertWidget(0, m_strip);
        // Records what the new strip shows, for the comparison at the next call. Without this each
        // notification would build another strip.
        m_stripTabs = tabs;
        m_stripTitles = titles;
        connect(m_strip, &PillTabStrip::selectionChanged, this, [this](const QVariant &tab) {
            // This may run followTabs() before it returns and so replace the strip. The next
            // statement reads m_strip again through the pane, so it reaches the current strip,
            // while the pressed one lives on until the event loop deletes it.
            m_presentation.navigation().selectCopilotTab(tab.value<CopilotTab>());
            // The strip moved its accent to the pressed pill; while the tour holds a tab the
            // highlight stays on the tab on show.
            m_strip->setSelection(QVariant::fromValue(effectiveTab()));
        });
        // Gives keyboard focus back after a rebuild, to the pill of the tab on show, which need
        // not be the one that had it before.
        if (hadFocus) {
            for (PillButton *pill : m_strip->pills()) {
                if (pill->tab().value<CopilotTab>() == shown)
                    pill->setFocus(Qt::OtherFocusReason);
            }
        }
    } else {
        m_strip->setSelection(QVariant::fromValue(shown));
    }
    // Ties each tab to its page. A new CopilotTab value needs a case here, or the previous page
    // would stay visible under the new highlight.
    switch (shown) {
    case CopilotTab::chat:
        m_content->setCurrentWidget(m_feed);
        break;
    case CopilotTab::headsUps:
        m_content->setCurrentWidget(m_headsUps);
        break;
    case CopilotTab::pastCalls:
        m_content->setCurrentWidget(m_pastCalls);
        break;
    }
}

// Replaces everything at the header's trailing end. The pane's own export controls are deleted,
// but widgets from an earlier caller are only taken out and left without a parent, so that caller
// owns them again. An empty list hides the holder.
void AIStudioView::setTrailingWidgets(const QList<QWidget *> &widgets)
{
    while (QLayoutItem *item = m_trailingRow->takeAt(0)) {
        if (QWidget *widget = item->widget(); widget && widget == m_ownTrailing)
            delete widget;
        else if (widget)
            widget->setParent(nullptr);
        // takeAt() hands over the layout item, and deleting the item does not delete its widget,
        // so the two are dealt with separately.
        delete item;
    }
    for (QWidget *widget : widgets)
        m_trailingRow->addWidget(widget, 0, Qt::AlignVCenter);
    m_trailing->setVisible(!widgets.isEmpty());
}

// Applies the new factory to a draft that is already waiting. An editor already open for that
// draft stays; an empty factory keeps further editors from opening.
void AIStudioView::setPromptEditorFactory(PromptEditorFactory factory)
{
    m_editorFactory = std::move(factory);
    followPromptDraft();
}

// Brings the dialog in line with the composer's draft. With no draft, an open editor is closed;
// with the same draft id, it is left alone; if draft A gives way to draft B, A's editor is closed
// and one for B opened in the same call.
void AIStudioView::followPromptDraft()
{
    ComposerFacade &composer = m_presentation.composer();
    const bool drafting = composer.hasPromptDraft();
    const PromptDraft draft = composer.promptDraft();
    // The open sheet stays while the same prompt is being edited.
    if (m_editor && (!drafting || m_editorDraftID != draft.id)) {
        QDialog *closing = m_editor;
        // Cleared so that the check further down sees no open editor and can go on to open one for
        // a replacement draft.
        m_editor = nullptr;
        // Closed by the store, not by the user: nothing to end.
        closing->disconnect(this);
        closing->hide();
        // Deleted later because the change of draft may have come from one of the dialog's own
        // handlers, which is still running.
        closing->deleteLater();
    }
    if (!drafting || m_editor || !m_editorFactory)
        return;
    m_editor = m_editorFactory(draft, this);
    // A factory may decline by returning null; the draft then stays in the composer with no
    // dialog.
    if (!m_editor)
        return;
    m_editorDraftID = draft.id;
    connect(m_editor, &QDialog::finished, this, [this] {
        // Cleared before the dismissal, because dropping the draft can run followPromptDraft() at
        // once, and that would otherwise try to close a dialog that has just finished.
        m_editor = nullptr;
        m_presentation.composer().dismissPromptDraft();
    });
    m_editor->setWindowModality(Qt::WindowModal);
    // open() returns immediately, so the outcome arrives through the finished signal connected
    // above.
    m_editor->open();
}

} // namespace velmora

#include "moc_AIStudioView.cpp"
