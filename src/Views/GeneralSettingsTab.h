#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The General page: theme, reading size, tour and audio check, role, meeting sync, call detection, idle guard, banners
// and reminders.
class GeneralSettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralSettingsTab)

public:
    explicit GeneralSettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~GeneralSettingsTab() override;

private:
    Presentation &m_presentation;
};

} // namespace velmora
