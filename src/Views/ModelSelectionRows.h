#pragma once

#include "DesignSystem/ThemedSelect.h"
#include "Presentation/ModelSelectionRules.h"

#include <QWidget>

namespace velmora {

class AISettingsFacade;
class ThemedLabel;

// The drop-down entries of a list of choices, dividers included.
QList<ThemedSelect::Option> selectOptions(const QList<SelectChoice> &choices);

// The model choice: the provider, and for one provider its version, then the notice that no model
// is available and the note that explains a council. The stored choice is read again whenever the
// rows come on screen; only a user's pick writes it.
class ModelSelectionRows final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelSelectionRows)

public:
    explicit ModelSelectionRows(AISettingsFacade &settings, QWidget *parent = nullptr);
    ~ModelSelectionRows() override;

    ThemedSelect *providerSelect() const { return m_provider; }
    ThemedSelect *versionSelect() const { return m_version; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showChoice();

    AISettingsFacade &m_settings;
    ThemedSelect *m_provider;
    ThemedSelect *m_version;
    QWidget *m_versionRow;
    ThemedLabel *m_notice;
    ThemedLabel *m_note;
};

} // namespace velmora
