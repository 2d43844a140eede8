#pragma once

#include "Views/SettingsRows.h"

#include <QList>

class QLineEdit;

namespace velmora {

class ProviderKeysFacade;
class StyledButton;

// The API keys a page holds, one password row each with Save and Remove: the cloud model
// providers' keys on the AI page, the speech service's key on the Transcription page. A saved
// key is never shown again; the row says "Saved".
class ProviderKeysSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProviderKeysSection)

public:
    enum class Scope { modelProviders, speechService };

    ProviderKeysSection(ProviderKeysFacade &keys, Scope scope, QWidget *parent = nullptr);
    ~ProviderKeysSection() override;

    // The identifier prefix of a facade row ("settings.ai.key.openAI", "settings.transcription.assemblyai").
    static QString identifierPrefix(const QString &rowID);

private:
    struct RowControls
    {
        int row = -1;
        QLineEdit *field = nullptr;
        StyledButton *save = nullptr;
        StyledButton *remove = nullptr;
        ThemedLabel *caption = nullptr;
    };
    void addKeyRow(SettingsSection &section, int row);
    void show(const RowControls &controls);

    ProviderKeysFacade &m_keys;
    Scope m_scope;
    QList<RowControls> m_rows;
};

} // namespace velmora
