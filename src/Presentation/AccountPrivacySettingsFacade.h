#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The Account & Privacy page: the account, its data, imports, consent, redaction and diagnostics.
class AccountPrivacySettingsFacade final : public QObject
{
    Q_OBJECT

public:
    explicit AccountPrivacySettingsFacade(AppState &store, QObject *parent = nullptr);
    ~AccountPrivacySettingsFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
