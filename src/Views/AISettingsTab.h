#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The AI page: the copilot watches, the live summary, the model choice, provider keys and the local model server.
class AISettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AISettingsTab)

public:
    explicit AISettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~AISettingsTab() override;

private:
    Presentation &m_presentation;
};

} // namespace velmora
