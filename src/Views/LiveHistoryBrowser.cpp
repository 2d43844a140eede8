#include "Views/LiveHistoryBrowser.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptDockFacade.h"
#include "Presentation/RecordingFacade.h"

#include <QBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

LiveHistoryBrowser::LiveHistoryBrowser(
    Presentation &presentation, std::optional<QUuid> initialSelectionID, bool embedded, bool narrow, QWidget *parent)
    : QScrollArea(parent)
    , m_presentation(presentation)
    , m_selection(initialSelectionID)
    , m_narrow(narrow)
    , m_empty(new ThemedLabel(u"No saved calls yet."_s, Typo::caption, Theme::inkTertiary))
{
    setObjectName(u"copilot.tab.pastcalls"_s);
    setFrameShape(embedded ? QFrame::NoFrame : QFrame::StyledPanel);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(Space::l, Space::m, Space::l, Space::m);
    stack->setSpacing(Space::s);
    auto *rows = new QWidget(body);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(Space::s);
    stack->addWidget(rows);
    m_empty->setParent(body);
    stack->addWidget(m_empty);
    stack->addStretch();
    setWidget(body);

    PromptDockFacade &dock = presentation.promptDock();
    const auto followed = [this] { follow(); };
    m_notifiers << dock.bindablePastCalls().addNotifier(followed)
                << dock.bindableAttachedPastCalls().addNotifier(followed)
                << presentation.recording().bindablePhase().addNotifier(followed);
    follow();
}

LiveHistoryBrowser::~LiveHistoryBrowser() = default;

int LiveHistoryBrowser::rowCount() const
{
    return m_rows->count();
}

void LiveHistoryBrowser::follow()
{
    PromptDockFacade &dock = m_presentation.promptDock();
    const RecordingFacade::Phase phase = m_presentation.recording().phase();
    const bool live = phase == RecordingFacade::Phase::recording || phase == RecordingFacade::Phase::paused;
    const QSet<QUuid> attached = dock.attachedPastCalls();
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Later: a row's own button may be what asked for this.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (const PastCallRow &call : dock.pastCalls()) {
        auto *card = new CardModifier(Space::m, Radius::s, Theme::surface, m_rows->parentWidget());
        card->setObjectName(u"copilot.pastcalls.row"_s);
        auto *content = new QWidget;
        auto *layout = new QBoxLayout(m_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Space::xs);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new ThemedLabel(call.title, Typo::callout, Theme::ink, content);
        title->setElidesAtEnd(true);
        texts->addWidget(title);
        if (!call.meta.isEmpty())
            texts->addWidget(new ThemedLabel(call.meta, Typo::caption, Theme::inkTertiary, content));
        layout->addLayout(texts, 1);
        if (live) {
            const bool isAttached = attached.contains(call.id);
            auto *toggle = new StyledButton(QuietButtonStyle { !isAttached },
                isAttached ? u"Detach"_s : u"Use as context"_s, u"copilot.pastcalls.attach"_s, content);
            toggle->setToolTip(
                isAttached ? u"Stop using this call as context for the chat"_s : u"Let the chat draw on this call"_s);
            const QUuid id = call.id;
            connect(toggle, &QAbstractButton::clicked, &dock, [&dock, id] { dock.togglePastCall(id); });
            layout->addWidget(toggle, 0, m_narrow ? Qt::AlignLeft : Qt::AlignVCenter);
        }
        card->setContent(content);
        card->setAccessibleName(call.title);
        m_rows->addWidget(card);
    }
    m_empty->setVisible(m_rows->count() == 0);
}

} // namespace velmora
