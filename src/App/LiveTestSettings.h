#pragma once

#include "Models/AppNavigation.h"
#include "Models/DesignSystem/AppAppearance.h"
#include "Models/RecordingContext.h"
#include "Models/Transcription/TranscriptionEngine.h"

#include <QString>

#include <optional>

namespace velmora {

class AppState;

// The settings a test driver may change in a secure run, and the configuration the run started
// with, which it can always return to. Main thread only.
namespace LiveTestSettings {

// One value per setting the driver can change, as the app reads it (unset ones as their
// effective value, so a restore writes them back explicitly).
struct Baseline
{
    SettingsTab selectedSettingsTab = SettingsTab::general;
    AppAppearance appearance = AppAppearance::dark;
    bool callDetectionEnabled = true;
    bool ignoreMediaApps = true;
    bool meetingRemindersEnabled = true;
    int meetingReminderMinutes = 5;
    std::optional<QString> userRoleID;
    RecordingContextSelection recordingContextSelection;
    bool blindSpotsEnabled = false;
    bool agendaCheckingEnabled = false;
    bool liveFactCheckingEnabled = false;
    bool rhetoricWatchEnabled = false;
    bool facilitationWatchEnabled = false;
    TranscriptionEngine transcriptionEngine = TranscriptionEngine::local;
    QString transcriptionLanguage;
    QString localWhisperModel;
    bool micNoiseSuppressionEnabled = false;
    bool adaptiveLocalWhisperEnabled = true;
    QString glossary;
    bool assemblyDiarization = false;
    bool firefliesTranscriptEnhanceEnabled = true;
    bool useConnectedAppsInPrompts = false;
    QString selectedModelID;
    bool shareAnalytics = true;
};

Baseline captureBaseline(AppState &store);
// The baseline the hooks captured when they were installed; none before that.
std::optional<Baseline> &baseline();

// Applies one whitelisted setting and counts it; false, with nothing changed, for an id outside
// the whitelist or a value the setting does not take.
bool applyWhitelistedSetting(const QString &id, const QString &value, AppState &store);
// Writes the captured baseline back, counts the restore and forgets the last glossary command;
// nothing without a baseline.
void restoreBaseline(AppState &store);

} // namespace LiveTestSettings

} // namespace velmora
