#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The General page: theme, reading size, tour and audio check, role, meeting sync, call detection, idle guard, banners
// and reminders.
class GeneralSettingsFacade final : public QObject
{
    Q_OBJECT

public:
    explicit GeneralSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~GeneralSettingsFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
