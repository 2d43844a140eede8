#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The API keys of the direct model providers and the speech service: which are saved, and the commands that save or
// remove one.
class ProviderKeysFacade final : public QObject
{
    Q_OBJECT

public:
    explicit ProviderKeysFacade(AppState &store, QObject *parent = nullptr);
    ~ProviderKeysFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
