#pragma once

#include "Models/RecordingContext.h"

#include <QObject>
#include <QProperty>
#include <QString>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the copilot block shows of the call's framing beyond its goal: whether the goal is the
// copilot's proposal, the recording type and its detection, the full-context ask and what it
// would send, the Socratic chip's texts and a transcription engine being switched to. Read-only:
// every change comes from the store, announced once after the operation that made it.
class CopilotBlockFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool goalWasProposed READ goalWasProposed NOTIFY goalWasProposedChanged BINDABLE bindableGoalWasProposed)
    Q_PROPERTY(bool hasDetectedRecordingContext READ hasDetectedRecordingContext NOTIFY
            hasDetectedRecordingContextChanged BINDABLE bindableHasDetectedRecordingContext)
    Q_PROPERTY(bool fullContextAvailable READ fullContextAvailable NOTIFY fullContextAvailableChanged BINDABLE
            bindableFullContextAvailable)
    Q_PROPERTY(bool fullContextRequested READ fullContextRequested NOTIFY fullContextRequestedChanged BINDABLE
            bindableFullContextRequested)
    Q_PROPERTY(
        QString fullContextLabel READ fullContextLabel NOTIFY fullContextLabelChanged BINDABLE bindableFullContextLabel)
    Q_PROPERTY(QString fullContextHelpText READ fullContextHelpText NOTIFY fullContextHelpTextChanged BINDABLE
            bindableFullContextHelpText)
    Q_PROPERTY(bool socraticChipShown READ socraticChipShown NOTIFY socraticChipShownChanged BINDABLE
            bindableSocraticChipShown)
    Q_PROPERTY(QString socraticLabel READ socraticLabel NOTIFY socraticLabelChanged BINDABLE bindableSocraticLabel)
    Q_PROPERTY(
        QString socraticHelpText READ socraticHelpText NOTIFY socraticHelpTextChanged BINDABLE bindableSocraticHelpText)
    Q_PROPERTY(QString engineSwitchLabel READ engineSwitchLabel NOTIFY engineSwitchLabelChanged BINDABLE
            bindableEngineSwitchLabel)

public:
    explicit CopilotBlockFacade(AppState &store, QObject *parent = nullptr);
    ~CopilotBlockFacade() override;

    bool goalWasProposed() const { return m_goalWasProposed.value(); }
    QBindable<bool> bindableGoalWasProposed() const { return &m_goalWasProposed; }
    RecordingContextSelection recordingContextSelection() const { return m_recordingContextSelection.value(); }
    QBindable<RecordingContextSelection> bindableRecordingContextSelection() const
    {
        return &m_recordingContextSelection;
    }
    RecordingContextKind detectedRecordingContext() const { return m_detectedRecordingContext.value(); }
    QBindable<RecordingContextKind> bindableDetectedRecordingContext() const { return &m_detectedRecordingContext; }
    bool hasDetectedRecordingContext() const { return m_hasDetectedRecordingContext.value(); }
    QBindable<bool> bindableHasDetectedRecordingContext() const { return &m_hasDetectedRecordingContext; }
    // The selected model's context window is large enough to send the whole call.
    bool fullContextAvailable() const { return m_fullContextAvailable.value(); }
    QBindable<bool> bindableFullContextAvailable() const { return &m_fullContextAvailable; }
    bool fullContextRequested() const { return m_fullContextRequested.value(); }
    QBindable<bool> bindableFullContextRequested() const { return &m_fullContextRequested; }
    QString fullContextLabel() const { return m_fullContextLabel.value(); }
    QBindable<QString> bindableFullContextLabel() const { return &m_fullContextLabel; }
    QString fullContextHelpText() const { return m_fullContextHelpText.value(); }
    QBindable<QString> bindableFullContextHelpText() const { return &m_fullContextHelpText; }
    // While Socratic mode is on.
    bool socraticChipShown() const { return m_socraticChipShown.value(); }
    QBindable<bool> bindableSocraticChipShown() const { return &m_socraticChipShown; }
    QString socraticLabel() const { return m_socraticLabel.value(); }
    QBindable<QString> bindableSocraticLabel() const { return &m_socraticLabel; }
    QString socraticHelpText() const { return m_socraticHelpText.value(); }
    QBindable<QString> bindableSocraticHelpText() const { return &m_socraticHelpText; }
    // The display label of the engine a running call is being switched to; empty when none.
    QString engineSwitchLabel() const { return m_engineSwitchLabel.value(); }
    QBindable<QString> bindableEngineSwitchLabel() const { return &m_engineSwitchLabel; }

public Q_SLOTS:
    // Empties a proposed goal and its mark; the copilot may propose another later.
    void clearProposedGoal();
    // The store sanitises a custom label; an unchanged selection changes nothing.
    void selectRecordingContext(RecordingContextSelection::Mode mode, const std::optional<QString> &customLabel);
    void toggleFullContext();

Q_SIGNALS:
    void goalWasProposedChanged();
    void recordingContextSelectionChanged();
    void detectedRecordingContextChanged();
    void hasDetectedRecordingContextChanged();
    void fullContextAvailableChanged();
    void fullContextRequestedChanged();
    void fullContextLabelChanged();
    void fullContextHelpTextChanged();
    void socraticChipShownChanged();
    void socraticLabelChanged();
    void socraticHelpTextChanged();
    void engineSwitchLabelChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CopilotBlockFacade, bool, m_goalWasProposed, false, &CopilotBlockFacade::goalWasProposedChanged)
    Q_OBJECT_BINDABLE_PROPERTY(CopilotBlockFacade, RecordingContextSelection, m_recordingContextSelection,
        &CopilotBlockFacade::recordingContextSelectionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CopilotBlockFacade, RecordingContextKind, m_detectedRecordingContext,
        RecordingContextKind::meeting, &CopilotBlockFacade::detectedRecordingContextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CopilotBlockFacade, bool, m_hasDetectedRecordingContext, false,
        &CopilotBlockFacade::hasDetectedRecordingContextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CopilotBlockFacade, bool, m_fullContextAvailable, false, &CopilotBlockFacade::fullContextAvailableChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CopilotBlockFacade, bool, m_fullContextRequested, false, &CopilotBlockFacade::fullContextRequestedChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CopilotBlockFacade, QString, m_fullContextLabel, &CopilotBlockFacade::fullContextLabelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CopilotBlockFacade, QString, m_fullContextHelpText, &CopilotBlockFacade::fullContextHelpTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CopilotBlockFacade, bool, m_socraticChipShown, false, &CopilotBlockFacade::socraticChipShownChanged)
    Q_OBJECT_BINDABLE_PROPERTY(CopilotBlockFacade, QString, m_socraticLabel, &CopilotBlockFacade::socraticLabelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CopilotBlockFacade, QString, m_socraticHelpText, &CopilotBlockFacade::socraticHelpTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CopilotBlockFacade, QString, m_engineSwitchLabel, &CopilotBlockFacade::engineSwitchLabelChanged)
};

} // namespace velmora
