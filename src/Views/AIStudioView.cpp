#include "Views/AIStudioView.h"

#include "Presentation/AnswerFacade.h"
#include "Presentation/Presentation.h"
#include "Views/AIResponseView.h"
#include "Views/Live/PaneHeader.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

AIStudioView::AIStudioView(Presentation &presentation, std::function<void()> onCollapse, QWidget *parent)
    : QWidget(parent)
    , m_count(new AssistantAnswerCount(0, this))
{
    setObjectName(u"copilot.pane"_s);
    AnswerFacade &answer = presentation.answer();
    m_header = new PaneHeader(u"copilot.header"_s,
        { .icon = u"sparkles"_s,
            .title = u"Copilot"_s,
            .shortcut = u"Ctrl+\\"_s,
            .onCollapse = std::move(onCollapse),
            .leading = m_count },
        this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    // The chat tab: the pane's only tab until its tab strip arrives.
    m_feed = new ResponseView(presentation, this);
    column->addWidget(m_feed, 1);

    const auto followCount = [this, &answer] { m_count->setCount(int(answer.history().size())); };
    followCount();
    m_notifiers << answer.bindableHistory().addNotifier(followCount);
}

AIStudioView::~AIStudioView() = default;

} // namespace velmora
