#pragma once

#include "Presentation/TranscriptionSettingsFacade.h"
#include "Views/SettingsRows.h"

#include <QHash>
#include <QList>
#include <QPropertyNotifier>

#include <vector>

class QAbstractButton;
class QButtonGroup;

namespace velmora {

class ActivitySpinner;
class EngineFacade;
class GlossaryEditor;
class NavigationFacade;
class ParakeetEngineSettings;
class Presentation;
class RussianAudioSettings;
class StyledButton;
class ThemedLabel;
class ThemedSelect;

// The Transcription page: language, engine, on-device model, clean-up passes, vocabulary and the
// speech pack. Its controls are seeded from the stored settings when it is made and each time it
// is shown, without writing; each user change writes its setting at once. The engine cards follow
// the store's selected engine, never the press.
class TranscriptionSettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionSettingsTab)

public:
    explicit TranscriptionSettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptionSettingsTab() override;

    // Reads every setting again and shows it.
    void reseed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildEngineSection();
    void buildSwitchSections();
    void buildLocalSections();
    void buildVocabularySection();
    void followEngines();
    void followModel();
    void followSuggestions();
    void rebuildSuggestionRows();
    void pickModel(const QString &modelID);
    void chooseOwnModel(bool folder);
    void useOwnModel(const QString &path);

    Presentation &m_presentation;
    TranscriptionSettingsFacade &m_settings;
    EngineFacade &m_engine;
    NavigationFacade &m_navigation;
    TranscriptionSettingsValues m_values;

    QWidget *m_engineRows = nullptr;
    QList<QAbstractButton *> m_engineCards;
    ThemedLabel *m_engineRefusal = nullptr;
    ThemedSelect *m_language = nullptr;
    SettingsSwitch *m_noiseSuppression = nullptr;
    SettingsSwitch *m_polish = nullptr;
    SettingsSwitch *m_fireflies = nullptr;
    RussianAudioSettings *m_speechPack = nullptr;
    ParakeetEngineSettings *m_parakeet = nullptr;
    QWidget *m_modelSection = nullptr;
    QButtonGroup *m_models = nullptr;
    ThemedLabel *m_modelCaption = nullptr;
    QWidget *m_recommendation = nullptr;
    ThemedLabel *m_recommendationLine = nullptr;
    StyledButton *m_useRecommended = nullptr;
    ThemedLabel *m_ownModelLine = nullptr;
    StyledButton *m_useCatalogue = nullptr;
    ThemedLabel *m_ownModelRefusal = nullptr;
    // Each choice's note on this machine, by model id.
    QHash<QString, ThemedLabel *> m_modelFits;
    SettingsSwitch *m_adaptive = nullptr;
    QWidget *m_refinementSection = nullptr;
    SettingsSwitch *m_postStopPass = nullptr;
    QWidget *m_speakerLabelsRow = nullptr;
    SettingsSwitch *m_assemblyDiarization = nullptr;
    GlossaryEditor *m_glossary = nullptr;
    SettingsSwitch *m_useConnectedApps = nullptr;
    ThemedLabel *m_costCaption = nullptr;
    ActivitySpinner *m_spinner = nullptr;
    StyledButton *m_findTerms = nullptr;
    QWidget *m_noSourceNotice = nullptr;
    ThemedLabel *m_status = nullptr;
    QWidget *m_review = nullptr;
    QWidget *m_reviewRows = nullptr;
    ThemedLabel *m_metrics = nullptr;
    std::vector<QPropertyNotifier> m_notifiers;
};

} // namespace velmora
