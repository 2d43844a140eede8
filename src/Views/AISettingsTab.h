#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class AISettingsFacade;
class Presentation;
class SettingsSwitch;
class ThemedLabel;
class ThemedSelect;

// The AI page: the model choice and the providers' keys, the live summary, the local model server
// and the copilot watches.
class AISettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AISettingsTab)

public:
    explicit AISettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~AISettingsTab() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeLiveSummarySection();
    QWidget *makeCopilotSection();
    void showLiveSummary();
    void showWatches();

    Presentation &m_presentation;
    AISettingsFacade &m_settings;
    SettingsSwitch *m_liveSummary = nullptr;
    QWidget *m_cadenceRow = nullptr;
    ThemedSelect *m_cadence = nullptr;
    ThemedLabel *m_consequence = nullptr;
    struct WatchRow
    {
        SettingsSwitch *toggle;
        bool (AISettingsFacade::*reads)() const;
    };
    QList<WatchRow> m_watches;
};

} // namespace velmora
