#pragma once

#include "Models/AI/LiveSummaryBriefing.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class AppState;
class ChangeCoalescer;
class LiveSummaryService;

// The meeting column's live summary: owns the one service of the window and runs its lifecycle
// whenever the call, the recording state, the stored switch or cadence, or the call's analysis
// profile revision changes (configure, hand it the snapshot provider, adopt the call and profile,
// then start it while recording with the switch on and an automatic cadence, else stop it). An
// account change ends the service's hold after a refusal. Publishes what the Live Summary tab
// draws, announced once per turn of the event loop.
class LiveSummaryFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(LiveSummaryPhase phase READ phase NOTIFY phaseChanged BINDABLE bindablePhase)
    Q_PROPERTY(std::optional<LiveSummaryBriefing> latest READ latest NOTIFY latestChanged BINDABLE bindableLatest)
    Q_PROPERTY(QList<LiveSummaryChapter> recap READ recap NOTIFY recapChanged BINDABLE bindableRecap)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged BINDABLE bindableEnabled)
    Q_PROPERTY(
        QString selectedCadence READ selectedCadence NOTIFY selectedCadenceChanged BINDABLE bindableSelectedCadence)
    Q_PROPERTY(bool usedBackupModel READ usedBackupModel NOTIFY usedBackupModelChanged BINDABLE bindableUsedBackupModel)
    Q_PROPERTY(std::optional<int> refreshPolicyVersion READ refreshPolicyVersion NOTIFY refreshPolicyVersionChanged
            BINDABLE bindableRefreshPolicyVersion)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged BINDABLE bindableRefreshing)
    Q_PROPERTY(CallAnalysisProfile analysisProfile READ analysisProfile NOTIFY analysisProfileChanged BINDABLE
            bindableAnalysisProfile)
    Q_PROPERTY(quint64 stateRevision READ stateRevision NOTIFY stateRevisionChanged BINDABLE bindableStateRevision)

public:
    explicit LiveSummaryFacade(AppState &store, QObject *parent = nullptr);
    // Over a service made elsewhere (tests give one with a loopback backend and a manual clock).
    LiveSummaryFacade(AppState &store, std::unique_ptr<LiveSummaryService> service, QObject *parent = nullptr);
    // Shows `service` as it stands and runs nothing: no store, no lifecycle, and the refresh and
    // the cadence, lens and language choices change nothing (the tour's example summary).
    explicit LiveSummaryFacade(std::unique_ptr<LiveSummaryService> service, QObject *parent = nullptr);
    ~LiveSummaryFacade() override;

    LiveSummaryPhase phase() const { return m_phase.value(); }
    QBindable<LiveSummaryPhase> bindablePhase() const { return &m_phase; }
    std::optional<LiveSummaryBriefing> latest() const { return m_latest.value(); }
    QBindable<std::optional<LiveSummaryBriefing>> bindableLatest() const { return &m_latest; }
    QList<LiveSummaryChapter> recap() const { return m_recap.value(); }
    QBindable<QList<LiveSummaryChapter>> bindableRecap() const { return &m_recap; }
    // The switch as last applied to the service.
    bool enabled() const { return m_enabled.value(); }
    QBindable<bool> bindableEnabled() const { return &m_enabled; }
    // The cadence's raw value ("adaptive", "5m", "10m", "15m", "manual").
    QString selectedCadence() const { return m_selectedCadence.value(); }
    QBindable<QString> bindableSelectedCadence() const { return &m_selectedCadence; }
    bool usedBackupModel() const { return m_usedBackupModel.value(); }
    QBindable<bool> bindableUsedBackupModel() const { return &m_usedBackupModel; }
    std::optional<int> refreshPolicyVersion() const { return m_refreshPolicyVersion.value(); }
    QBindable<std::optional<int>> bindableRefreshPolicyVersion() const { return &m_refreshPolicyVersion; }
    // A request is in flight.
    bool refreshing() const { return m_refreshing.value(); }
    QBindable<bool> bindableRefreshing() const { return &m_refreshing; }
    // The profile the user wants the next briefings made with: the call's, as the store keeps it.
    CallAnalysisProfile analysisProfile() const { return m_analysisProfile.value(); }
    QBindable<CallAnalysisProfile> bindableAnalysisProfile() const { return &m_analysisProfile; }
    // Moves with every change of the service's state: the footer asks cadenceStatus() and
    // canRefreshNow() again then (and on its own timeline).
    quint64 stateRevision() const { return m_stateRevision.value(); }
    QBindable<quint64> bindableStateRevision() const { return &m_stateRevision; }

    // The footer's status line and the refresh button's state at `date`.
    Q_INVOKABLE QString cadenceStatus(const QDateTime &date) const;
    Q_INVOKABLE bool canRefreshNow(const QDateTime &date) const;

    // The service, for the tour's sample and for tests.
    LiveSummaryService &service() const { return *m_service; }
    // The snapshot the service is handed, built from the store now.
    LiveSummarySnapshot makeSnapshot() const;
    // The identity whose change runs the lifecycle again.
    QString lifecycleID() const;

public Q_SLOTS:
    void refreshNow();
    // The tab's cadence menu: stores the cadence, then configures the service with the stored
    // switch and it. An unknown raw value changes nothing.
    void chooseCadence(const QString &raw);
    // The tab's lens and language menus: the call's profile with only that field changed. The
    // service takes it up at its next refresh.
    void chooseLens(CallAnalysisLens lens);
    void chooseOutputLanguage(CallOutputLanguage language);

Q_SIGNALS:
    void phaseChanged();
    void latestChanged();
    void recapChanged();
    void enabledChanged();
    void selectedCadenceChanged();
    void usedBackupModelChanged();
    void refreshPolicyVersionChanged();
    void refreshingChanged();
    void stateRevisionChanged();
    void analysisProfileChanged();

private:
    void storeChanged();
    void runLifecycle();
    void refresh();
    void chooseProfile(const CallAnalysisProfile &profile);

    // The call's lines joined as the snapshot needs them.
    struct TranscriptCache
    {
        // A line's label and trimmed words.
        using Row = std::pair<std::optional<QString>, QString>;

        TranscriptCache() { }
        static Row rowOf(const TranscriptEntry &entry);
        void append(const TranscriptEntry &entry);

        QList<Row> rows;
        QString transcript;
        QString speechText;
    };

    AppState *m_store = nullptr;
    std::unique_ptr<LiveSummaryService> m_service;
    ChangeCoalescer *m_storeChanges = nullptr;
    ChangeCoalescer *m_serviceChanges;
    QString m_lifecycleID;
    QString m_accountKey;
    mutable std::optional<TranscriptCache> m_transcript;
    std::shared_ptr<void> m_transcriptListener;

    Q_OBJECT_BINDABLE_PROPERTY(LiveSummaryFacade, LiveSummaryPhase, m_phase, &LiveSummaryFacade::phaseChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        LiveSummaryFacade, std::optional<LiveSummaryBriefing>, m_latest, &LiveSummaryFacade::latestChanged)
    Q_OBJECT_BINDABLE_PROPERTY(LiveSummaryFacade, QList<LiveSummaryChapter>, m_recap, &LiveSummaryFacade::recapChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(LiveSummaryFacade, bool, m_enabled, true, &LiveSummaryFacade::enabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        LiveSummaryFacade, QString, m_selectedCadence, &LiveSummaryFacade::selectedCadenceChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        LiveSummaryFacade, bool, m_usedBackupModel, false, &LiveSummaryFacade::usedBackupModelChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        LiveSummaryFacade, std::optional<int>, m_refreshPolicyVersion, &LiveSummaryFacade::refreshPolicyVersionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        LiveSummaryFacade, bool, m_refreshing, false, &LiveSummaryFacade::refreshingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        LiveSummaryFacade, CallAnalysisProfile, m_analysisProfile, &LiveSummaryFacade::analysisProfileChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        LiveSummaryFacade, quint64, m_stateRevision, 0, &LiveSummaryFacade::stateRevisionChanged)
};

} // namespace velmora
