#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class ProviderKeysFacade;

// The API keys a page holds, one password row each with Save and Remove: the cloud model
// providers' keys on the AI page, the speech service's key on the Transcription page.
class ProviderKeysSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProviderKeysSection)

public:
    enum class Scope { modelProviders, speechService };

    ProviderKeysSection(ProviderKeysFacade &keys, Scope scope, QWidget *parent = nullptr);
    ~ProviderKeysSection() override;

private:
    ProviderKeysFacade &m_keys;
    Scope m_scope;
};

} // namespace velmora
