#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The Account & Privacy page: the account, its data, imports, consent, redaction and diagnostics.
class AccountPrivacyTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountPrivacyTab)

public:
    explicit AccountPrivacyTab(Presentation &presentation, QWidget *parent = nullptr);
    ~AccountPrivacyTab() override;

private:
    Presentation &m_presentation;
};

} // namespace velmora
