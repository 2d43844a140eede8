#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The AI page: the copilot watches, the live summary, the model choice, provider keys and the local model server.
class AISettingsFacade final : public QObject
{
    Q_OBJECT

public:
    explicit AISettingsFacade(AppState &store, QObject *parent = nullptr);
    ~AISettingsFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
