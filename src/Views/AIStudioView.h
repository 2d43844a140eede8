#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

#include <functional>

namespace velmora {

class AssistantAnswerCount;
class PaneHeader;
class Presentation;
class ResponseView;

// The copilot pane: its header with the call's answer count and the collapse control, over the
// answer feed. The composer and prompt chips arrive with their own views.
class AIStudioView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AIStudioView)

public:
    AIStudioView(Presentation &presentation, std::function<void()> onCollapse, QWidget *parent = nullptr);
    ~AIStudioView() override;

    PaneHeader *header() const { return m_header; }
    ResponseView *feed() const { return m_feed; }

private:
    PaneHeader *m_header;
    AssistantAnswerCount *m_count;
    ResponseView *m_feed = nullptr;
    Notifiers m_notifiers;
};

} // namespace velmora
