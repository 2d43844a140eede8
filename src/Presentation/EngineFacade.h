#pragma once

#include "Models/EngineTransitionRecord.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

namespace velmora {

class AppState;
class ChangeCoalescer;

// One transcription route the user can pick, and whether it can run now.
struct EngineOption
{
    Q_GADGET
    Q_PROPERTY(velmora::EngineOption::Engine engine MEMBER engine)
    Q_PROPERTY(bool available MEMBER available)
    Q_PROPERTY(QString unavailableReason MEMBER unavailableReason)

public:
    enum class Engine { local, server, deepgram, whisper };
    Q_ENUM(Engine)

    Engine engine = Engine::local;
    bool available = false;
    // Why it cannot run now; empty while it can.
    QString unavailableReason;

    friend bool operator==(const EngineOption &, const EngineOption &) = default;
};

// An offered step along the on-device model ladder; `offered` false when there is none.
struct LocalModelStep
{
    Q_GADGET
    Q_PROPERTY(bool offered MEMBER offered)
    Q_PROPERTY(QString currentModel MEMBER currentModel)
    Q_PROPERTY(QString targetModel MEMBER targetModel)
    Q_PROPERTY(QString targetTitle MEMBER targetTitle)
    Q_PROPERTY(QString caution MEMBER caution)

public:
    bool offered = false;
    QString currentModel;
    QString targetModel;
    QString targetTitle;
    QString caution;

    friend bool operator==(const LocalModelStep &, const LocalModelStep &) = default;
};

// What views show of the transcription route (the chosen engine, its preparation, the engine's
// advice, the switches of the call) and the commands that change it. Read-only: every change
// comes from the store, announced once after the store operation that made it.
class EngineFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Engine selectedEngine READ selectedEngine NOTIFY selectedEngineChanged BINDABLE bindableSelectedEngine)
    Q_PROPERTY(bool hasPendingEngineChange READ hasPendingEngineChange NOTIFY hasPendingEngineChangeChanged BINDABLE
            bindableHasPendingEngineChange)
    Q_PROPERTY(Engine pendingEngine READ pendingEngine NOTIFY pendingEngineChanged BINDABLE bindablePendingEngine)
    Q_PROPERTY(Preparation preparation READ preparation NOTIFY preparationChanged BINDABLE bindablePreparation)
    Q_PROPERTY(QString preparationFailure READ preparationFailure NOTIFY preparationFailureChanged BINDABLE
            bindablePreparationFailure)
    Q_PROPERTY(bool hasPerformanceNotice READ hasPerformanceNotice NOTIFY hasPerformanceNoticeChanged BINDABLE
            bindableHasPerformanceNotice)
    Q_PROPERTY(QString performanceMessage READ performanceMessage NOTIFY performanceMessageChanged BINDABLE
            bindablePerformanceMessage)
    Q_PROPERTY(NoticeAction performanceAction READ performanceAction NOTIFY performanceActionChanged BINDABLE
            bindablePerformanceAction)
    Q_PROPERTY(QString performanceActionModel READ performanceActionModel NOTIFY performanceActionModelChanged BINDABLE
            bindablePerformanceActionModel)
    Q_PROPERTY(QString performanceActionLabel READ performanceActionLabel NOTIFY performanceActionLabelChanged BINDABLE
            bindablePerformanceActionLabel)
    Q_PROPERTY(QList<velmora::EngineTransitionRecord> engineTransitions READ engineTransitions NOTIFY
            engineTransitionsChanged BINDABLE bindableEngineTransitions)
    Q_PROPERTY(QList<velmora::EngineOption> engineOptions READ engineOptions NOTIFY engineOptionsChanged BINDABLE
            bindableEngineOptions)
    Q_PROPERTY(QString activeLocalModelTitle READ activeLocalModelTitle NOTIFY activeLocalModelTitleChanged BINDABLE
            bindableActiveLocalModelTitle)
    Q_PROPERTY(
        QString engineChangeHint READ engineChangeHint NOTIFY engineChangeHintChanged BINDABLE bindableEngineChangeHint)
    Q_PROPERTY(velmora::LocalModelStep localRecognitionUpgrade READ localRecognitionUpgrade NOTIFY
            localRecognitionUpgradeChanged BINDABLE bindableLocalRecognitionUpgrade)
    Q_PROPERTY(velmora::LocalModelStep localRecognitionReduction READ localRecognitionReduction NOTIFY
            localRecognitionReductionChanged BINDABLE bindableLocalRecognitionReduction)

public:
    using Engine = EngineOption::Engine;
    enum class Preparation { failed, idle, preparing, ready };
    Q_ENUM(Preparation)
    enum class NoticeAction { none, useLighterLocalModel, useDeepgram, useAutomaticTranscriptionLanguage };
    Q_ENUM(NoticeAction)

    explicit EngineFacade(AppState &store, QObject *parent = nullptr);
    ~EngineFacade() override;

    Engine selectedEngine() const { return m_selectedEngine.value(); }
    QBindable<Engine> bindableSelectedEngine() const { return &m_selectedEngine; }
    // A choice made while a call starts, applied once it runs.
    bool hasPendingEngineChange() const { return m_hasPendingEngineChange.value(); }
    QBindable<bool> bindableHasPendingEngineChange() const { return &m_hasPendingEngineChange; }
    // Meaningful only while hasPendingEngineChange.
    Engine pendingEngine() const { return m_pendingEngine.value(); }
    QBindable<Engine> bindablePendingEngine() const { return &m_pendingEngine; }
    Preparation preparation() const { return m_preparation.value(); }
    QBindable<Preparation> bindablePreparation() const { return &m_preparation; }
    // Why the preparation failed; empty unless it did.
    QString preparationFailure() const { return m_preparationFailure.value(); }
    QBindable<QString> bindablePreparationFailure() const { return &m_preparationFailure; }
    bool hasPerformanceNotice() const { return m_hasPerformanceNotice.value(); }
    QBindable<bool> bindableHasPerformanceNotice() const { return &m_hasPerformanceNotice; }
    QString performanceMessage() const { return m_performanceMessage.value(); }
    QBindable<QString> bindablePerformanceMessage() const { return &m_performanceMessage; }
    NoticeAction performanceAction() const { return m_performanceAction.value(); }
    QBindable<NoticeAction> bindablePerformanceAction() const { return &m_performanceAction; }
    // The model of a useLighterLocalModel remedy; empty otherwise.
    QString performanceActionModel() const { return m_performanceActionModel.value(); }
    QBindable<QString> bindablePerformanceActionModel() const { return &m_performanceActionModel; }
    // The remedy button's text; empty when the notice offers none.
    QString performanceActionLabel() const { return m_performanceActionLabel.value(); }
    QBindable<QString> bindablePerformanceActionLabel() const { return &m_performanceActionLabel; }
    // The route switches and capture stops of the call, oldest first.
    QList<EngineTransitionRecord> engineTransitions() const { return m_engineTransitions.value(); }
    QBindable<QList<EngineTransitionRecord>> bindableEngineTransitions() const { return &m_engineTransitions; }
    // The routes offered for selection, in their order.
    QList<EngineOption> engineOptions() const { return m_engineOptions.value(); }
    QBindable<QList<EngineOption>> bindableEngineOptions() const { return &m_engineOptions; }
    // The configured on-device model's title (its id when it has none); empty off the local route.
    QString activeLocalModelTitle() const { return m_activeLocalModelTitle.value(); }
    QBindable<QString> bindableActiveLocalModelTitle() const { return &m_activeLocalModelTitle; }
    // Why a change may wait (the call is starting or paused); empty otherwise.
    QString engineChangeHint() const { return m_engineChangeHint.value(); }
    QBindable<QString> bindableEngineChangeHint() const { return &m_engineChangeHint; }
    LocalModelStep localRecognitionUpgrade() const { return m_localRecognitionUpgrade.value(); }
    QBindable<LocalModelStep> bindableLocalRecognitionUpgrade() const { return &m_localRecognitionUpgrade; }
    LocalModelStep localRecognitionReduction() const { return m_localRecognitionReduction.value(); }
    QBindable<LocalModelStep> bindableLocalRecognitionReduction() const { return &m_localRecognitionReduction; }

public Q_SLOTS:
    // Whether the store applied the choice; a refusal's reason goes to the store's last error.
    bool selectTranscriptionEngine(velmora::EngineOption::Engine engine);
    bool enhanceLocalRecognition();
    bool reduceLocalRecognition();
    void useLighterLocalModelForNextRecording(const QString &modelID);
    void useAutomaticTranscriptionLanguage();
    // The current notice's remedy. The cloud remedy does nothing while the cloud stream cannot
    // be used, and the notice stays.
    void performPerformanceNoticeAction();
    void dismissPerformanceNotice();
    void prepareLocalModel();

Q_SIGNALS:
    void selectedEngineChanged();
    void hasPendingEngineChangeChanged();
    void pendingEngineChanged();
    void preparationChanged();
    void preparationFailureChanged();
    void hasPerformanceNoticeChanged();
    void performanceMessageChanged();
    void performanceActionChanged();
    void performanceActionModelChanged();
    void performanceActionLabelChanged();
    void engineTransitionsChanged();
    void engineOptionsChanged();
    void activeLocalModelTitleChanged();
    void engineChangeHintChanged();
    void localRecognitionUpgradeChanged();
    void localRecognitionReductionChanged();
    // Events, after the properties announced: the preparation turned failed; a transition was
    // added to the call's record.
    void preparationFailed(const QString &reason);
    void engineTransitionRecorded(const velmora::EngineTransitionRecord &record);

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, Engine, m_selectedEngine, Engine::local, &EngineFacade::selectedEngineChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, bool, m_hasPendingEngineChange, false, &EngineFacade::hasPendingEngineChangeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, Engine, m_pendingEngine, Engine::local, &EngineFacade::pendingEngineChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, Preparation, m_preparation, Preparation::idle, &EngineFacade::preparationChanged)
    Q_OBJECT_BINDABLE_PROPERTY(EngineFacade, QString, m_preparationFailure, &EngineFacade::preparationFailureChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, bool, m_hasPerformanceNotice, false, &EngineFacade::hasPerformanceNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY(EngineFacade, QString, m_performanceMessage, &EngineFacade::performanceMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        EngineFacade, NoticeAction, m_performanceAction, NoticeAction::none, &EngineFacade::performanceActionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, QString, m_performanceActionModel, &EngineFacade::performanceActionModelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, QString, m_performanceActionLabel, &EngineFacade::performanceActionLabelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, QList<EngineTransitionRecord>, m_engineTransitions, &EngineFacade::engineTransitionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(EngineFacade, QList<EngineOption>, m_engineOptions, &EngineFacade::engineOptionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, QString, m_activeLocalModelTitle, &EngineFacade::activeLocalModelTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(EngineFacade, QString, m_engineChangeHint, &EngineFacade::engineChangeHintChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, LocalModelStep, m_localRecognitionUpgrade, &EngineFacade::localRecognitionUpgradeChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        EngineFacade, LocalModelStep, m_localRecognitionReduction, &EngineFacade::localRecognitionReductionChanged)
};

} // namespace velmora
