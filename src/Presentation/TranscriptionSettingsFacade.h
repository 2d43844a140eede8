#pragma once

#include "Config/ConfigEnvironment.h"
#include "Presentation/TranscriptionSettingsRules.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

class AnyTaskHandle;
class AppState;
class ChangeCoalescer;
class RussianAudioModelPack;
class SerialExecutor;
class TaskScope;

// One connected-app term waiting for review, as its row shows it.
struct GlossarySuggestionRow
{
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key)
    Q_PROPERTY(QString term MEMBER term)
    Q_PROPERTY(QString detail MEMBER detail)

public:
    // What Add and Dismiss name it by.
    QString key;
    QString term;
    QString detail;

    friend bool operator==(const GlossarySuggestionRow &, const GlossarySuggestionRow &) = default;
};

// The page's own settings as they are stored: read when the page is made and each time it is
// shown, and never written by reading.
struct TranscriptionSettingsValues
{
    QString language;
    QString glossary;
    QString localModel;
    // The full path of a model of the user's own, loaded instead of localModel's; empty for none.
    QString ownModel;
    bool micNoiseSuppression = false;
    bool transcriptPolish = true;
    bool adaptiveLocal = true;
    bool postStopFinalPass = false;
    bool assemblyDiarization = false;
    bool firefliesEnhance = true;
    bool russianAudio = true;
    bool localSpeakers = true;

    friend bool operator==(const TranscriptionSettingsValues &, const TranscriptionSettingsValues &) = default;
};

// The Transcription page: language, engine, on-device model, clean-up passes, vocabulary and the
// speech pack. The engine cards follow EngineFacade; this holds the rest. Reading the settings
// writes nothing; each setter writes its key at once.
class TranscriptionSettingsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        bool useConnectedApps READ useConnectedApps NOTIFY useConnectedAppsChanged BINDABLE bindableUseConnectedApps)
    Q_PROPERTY(int glossarySourceCount READ glossarySourceCount NOTIFY glossarySourceCountChanged BINDABLE
            bindableGlossarySourceCount)
    Q_PROPERTY(bool canFindTerms READ canFindTerms NOTIFY canFindTermsChanged BINDABLE bindableCanFindTerms)
    Q_PROPERTY(bool findingTerms READ findingTerms NOTIFY findingTermsChanged BINDABLE bindableFindingTerms)
    Q_PROPERTY(QString suggestionStatusText READ suggestionStatusText NOTIFY suggestionStatusTextChanged BINDABLE
            bindableSuggestionStatusText)
    Q_PROPERTY(bool suggestionStatusIsFailure READ suggestionStatusIsFailure NOTIFY suggestionStatusIsFailureChanged
            BINDABLE bindableSuggestionStatusIsFailure)
    Q_PROPERTY(QList<velmora::GlossarySuggestionRow> suggestions READ suggestions NOTIFY suggestionsChanged BINDABLE
            bindableSuggestions)
    Q_PROPERTY(QString metricsCaption READ metricsCaption NOTIFY metricsCaptionChanged BINDABLE bindableMetricsCaption)
    Q_PROPERTY(QString costCaption READ costCaption NOTIFY costCaptionChanged BINDABLE bindableCostCaption)
    Q_PROPERTY(bool hasAccountSession READ hasAccountSession NOTIFY hasAccountSessionChanged BINDABLE
            bindableHasAccountSession)
    Q_PROPERTY(bool showsSpeakerLabelsRow READ showsSpeakerLabelsRow NOTIFY showsSpeakerLabelsRowChanged BINDABLE
            bindableShowsSpeakerLabelsRow)
    Q_PROPERTY(PackState packState READ packState NOTIFY packStateChanged BINDABLE bindablePackState)
    Q_PROPERTY(double packProgress READ packProgress NOTIFY packProgressChanged BINDABLE bindablePackProgress)
    Q_PROPERTY(QString packFailure READ packFailure NOTIFY packFailureChanged BINDABLE bindablePackFailure)
    Q_PROPERTY(
        bool packDownloadable READ packDownloadable NOTIFY packDownloadableChanged BINDABLE bindablePackDownloadable)
    Q_PROPERTY(
        QString checkingOwnModel READ checkingOwnModel NOTIFY checkingOwnModelChanged BINDABLE bindableCheckingOwnModel)
    Q_PROPERTY(
        QString ownModelRefusal READ ownModelRefusal NOTIFY ownModelRefusalChanged BINDABLE bindableOwnModelRefusal)

public:
    using PackState = TranscriptionSettingsRules::PackState;

    explicit TranscriptionSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~TranscriptionSettingsFacade() override;

    // --- The page's settings ---
    TranscriptionSettingsValues values() const;
    // What the model offer compares: the recommendation for machine() and whether nobody is known
    // to have chosen the stored model, read afresh at each call, without writing.
    QString recommendedModel() const;
    bool modelProvenanceUnknown() const;
    // What a choice of the model picker says of this machine where it falls short of the choice's
    // needs (TranscriptionSettingsRules::modelFitNote); none where it does not.
    std::optional<QString> modelFitNote(const QString &modelID) const;
    // The machine the page speaks of: measured once, the first time it is asked for, or the one
    // posed in its place (the tests' and the gallery's), which the notes and the offer follow.
    Config::HardwareProfile machine() const;
    void poseMachine(const Config::HardwareProfile &machine);

    // --- Custom vocabulary ---
    bool useConnectedApps() const { return m_useConnectedApps.value(); }
    QBindable<bool> bindableUseConnectedApps() const { return &m_useConnectedApps; }
    int glossarySourceCount() const { return m_glossarySourceCount.value(); }
    QBindable<int> bindableGlossarySourceCount() const { return &m_glossarySourceCount; }
    bool canFindTerms() const { return m_canFindTerms.value(); }
    QBindable<bool> bindableCanFindTerms() const { return &m_canFindTerms; }
    bool findingTerms() const { return m_findingTerms.value(); }
    QBindable<bool> bindableFindingTerms() const { return &m_findingTerms; }
    // Empty while the line is hidden.
    QString suggestionStatusText() const { return m_suggestionStatusText.value(); }
    QBindable<QString> bindableSuggestionStatusText() const { return &m_suggestionStatusText; }
    bool suggestionStatusIsFailure() const { return m_suggestionStatusIsFailure.value(); }
    QBindable<bool> bindableSuggestionStatusIsFailure() const { return &m_suggestionStatusIsFailure; }
    QList<GlossarySuggestionRow> suggestions() const { return m_suggestions.value(); }
    QBindable<QList<GlossarySuggestionRow>> bindableSuggestions() const { return &m_suggestions; }
    // Empty without metrics.
    QString metricsCaption() const { return m_metricsCaption.value(); }
    QBindable<QString> bindableMetricsCaption() const { return &m_metricsCaption; }
    QString costCaption() const { return m_costCaption.value(); }
    QBindable<QString> bindableCostCaption() const { return &m_costCaption; }

    // Whether an account session is held: the cloud card's status words depend on it.
    bool hasAccountSession() const { return m_hasAccountSession.value(); }
    // This build has a backend address (fixed for the run).
    static bool backendAvailable();
    QBindable<bool> bindableHasAccountSession() const { return &m_hasAccountSession; }

    // --- Cloud speaker labels: the switch shows once the speech service has a key ---
    bool showsSpeakerLabelsRow() const { return m_showsSpeakerLabelsRow.value(); }
    QBindable<bool> bindableShowsSpeakerLabelsRow() const { return &m_showsSpeakerLabelsRow; }

    // --- Local speech pack ---
    PackState packState() const { return m_packState.value(); }
    QBindable<PackState> bindablePackState() const { return &m_packState; }
    double packProgress() const { return m_packProgress.value(); }
    QBindable<double> bindablePackProgress() const { return &m_packProgress; }
    QString packFailure() const { return m_packFailure.value(); }
    QBindable<QString> bindablePackFailure() const { return &m_packFailure; }
    // Whether this build has a pack to download at all.
    bool packDownloadable() const { return m_packDownloadable.value(); }
    // The note under the pack's switches, which the settings page shows as it stands.
    QString localSpeakersNote() const { return TranscriptionSettingsRules::localSpeakersNote(packDownloadable()); }
    // What English calls use, from the Granite catalogue this build ships.
    QString graniteNote() const;
    QBindable<bool> bindablePackDownloadable() const { return &m_packDownloadable; }
    // Follows `pack` in place of the shipped one (the gallery's samples); it must outlive the facade.
    void followSpeechPack(RussianAudioModelPack &pack);

    // --- A model of the user's own ---
    // The path being checked, until the check ends; empty while none is.
    QString checkingOwnModel() const { return m_checkingOwnModel.value(); }
    QBindable<QString> bindableCheckingOwnModel() const { return &m_checkingOwnModel; }
    // Why the path chosen last was refused, in the engine's words; empty once one is taken, the
    // choice is cleared or another check starts.
    QString ownModelRefusal() const { return m_ownModelRefusal.value(); }
    QBindable<QString> bindableOwnModelRefusal() const { return &m_ownModelRefusal; }

public Q_SLOTS:
    void setLanguage(const QString &code);
    void setMicNoiseSuppression(bool enabled);
    void setTranscriptPolish(bool enabled);
    void setFirefliesEnhance(bool enabled);
    void setAdaptiveLocal(bool enabled);
    void setPostStopFinalPass(bool enabled);
    void setAssemblyDiarization(bool enabled);
    // The user's pick: marks the model as chosen by the user, then stores it.
    void chooseLocalModel(const QString &modelID);
    // A model file or checkpoint folder of the user's own, for every on-device choice from the
    // next recording. Checked whole off the main thread as the engine checks it when it loads
    // (checkingOwnModel names it meanwhile); stored only when the engine would take it, else the
    // choice before stays and ownModelRefusal says why. A check still running is dropped.
    void chooseOwnModel(const QString &path);
    // Back to the catalogue's model chosen in the picker; a check still running is dropped.
    void clearOwnModel();
    void setRussianAudio(bool enabled);
    void setLocalSpeakers(bool enabled);
    // Stores the vocabulary as typed and tells the review of the edit.
    void setGlossary(const QString &text);
    void setUseConnectedApps(bool enabled);
    void findTerms();
    // Whether the term was added; when it was, values().glossary holds it.
    bool acceptSuggestion(const QString &key);
    void dismissSuggestion(const QString &key);
    void dismissAllSuggestions();
    void downloadSpeechPack();

Q_SIGNALS:
    void useConnectedAppsChanged();
    void glossarySourceCountChanged();
    void canFindTermsChanged();
    void findingTermsChanged();
    void suggestionStatusTextChanged();
    void suggestionStatusIsFailureChanged();
    void suggestionsChanged();
    void metricsCaptionChanged();
    void costCaptionChanged();
    void hasAccountSessionChanged();
    void showsSpeakerLabelsRowChanged();
    void packStateChanged();
    void packProgressChanged();
    void packFailureChanged();
    void packDownloadableChanged();
    void machineChanged();
    void checkingOwnModelChanged();
    void ownModelRefusalChanged();
    // A check of a model of the user's own ended: values().ownModel holds the path stored now.
    void ownModelChecked();

private:
    void refresh();
    void followPack();
    void dropOwnModelCheck();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The pack object's state; without a shipped catalogue the pack stays missing.
    RussianAudioModelPack *m_speechPack = nullptr;
    PackState m_pack = PackState::missing;
    double m_packProgressValue = 0;
    QString m_packMessage;
    mutable std::optional<Config::HardwareProfile> m_machine;
    // The thread that reads a chosen model of one's own, made for the first check; the check
    // under way and the number of checks started, so that a dropped one changes nothing.
    std::shared_ptr<SerialExecutor> m_ownModelReader;
    std::unique_ptr<AnyTaskHandle> m_ownModelCheck;
    quint64 m_ownModelChecks = 0;
    std::unique_ptr<TaskScope> m_tasks;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, bool, m_useConnectedApps, false,
        &TranscriptionSettingsFacade::useConnectedAppsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, int, m_glossarySourceCount, 0,
        &TranscriptionSettingsFacade::glossarySourceCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptionSettingsFacade, bool, m_canFindTerms, false, &TranscriptionSettingsFacade::canFindTermsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptionSettingsFacade, bool, m_findingTerms, false, &TranscriptionSettingsFacade::findingTermsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(TranscriptionSettingsFacade, QString, m_suggestionStatusText,
        &TranscriptionSettingsFacade::suggestionStatusTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, bool, m_suggestionStatusIsFailure, false,
        &TranscriptionSettingsFacade::suggestionStatusIsFailureChanged)
    Q_OBJECT_BINDABLE_PROPERTY(TranscriptionSettingsFacade, QList<GlossarySuggestionRow>, m_suggestions,
        &TranscriptionSettingsFacade::suggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        TranscriptionSettingsFacade, QString, m_metricsCaption, &TranscriptionSettingsFacade::metricsCaptionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        TranscriptionSettingsFacade, QString, m_costCaption, &TranscriptionSettingsFacade::costCaptionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, bool, m_hasAccountSession, false,
        &TranscriptionSettingsFacade::hasAccountSessionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, bool, m_showsSpeakerLabelsRow, false,
        &TranscriptionSettingsFacade::showsSpeakerLabelsRowChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, PackState, m_packState, PackState::missing,
        &TranscriptionSettingsFacade::packStateChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptionSettingsFacade, double, m_packProgress, 0.0, &TranscriptionSettingsFacade::packProgressChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        TranscriptionSettingsFacade, QString, m_packFailure, &TranscriptionSettingsFacade::packFailureChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptionSettingsFacade, bool, m_packDownloadable, false,
        &TranscriptionSettingsFacade::packDownloadableChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        TranscriptionSettingsFacade, QString, m_checkingOwnModel, &TranscriptionSettingsFacade::checkingOwnModelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        TranscriptionSettingsFacade, QString, m_ownModelRefusal, &TranscriptionSettingsFacade::ownModelRefusalChanged)
};

} // namespace velmora
