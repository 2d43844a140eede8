#pragma once

#include "Models/Onboarding/CaptureProbe.h"
#include "Models/Onboarding/PermissionPrompt.h"
#include "Models/Onboarding/RecordingReadiness.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The texts, choices and geometry of the recording setup panel and its rows, apart from any
// window: the views only lay out what these decide.
namespace SetupPanelText {

// ---- Permission rows ----

// What stands at the right end of a permission card.
enum class PermissionControl {
    granted,
    openSettings, // the desktop's settings panel for the permission
    enable, // checks again
};
// A granted permission shows so whatever was asked; after the first check the settings panel is
// offered, unless the desktop has no program for it, when "Enable" simply checks again.
PermissionControl permissionControl(bool granted, bool alreadyAsked, bool settingsAvailable);
QString permissionControlText(PermissionControl control);
QString permissionAccessibleLabel(PermissionControl control, const QString &title);

struct PermissionCard
{
    QString icon;
    QString title;
    QString detail;
};
PermissionCard permissionCard(PermissionPrompt::Kind kind);

// ---- Relaunch row: on Linux a permission needs no restart, so the row names the output that
// was listened to and sends the user to the sound settings and a new check ----

inline constexpr auto relaunchIcon = "arrow.clockwise.circle";
QString relaunchTitle();
// `output` is the description of the output whose monitor was recorded; empty when unknown.
QString relaunchDetail(const QString &output);
inline constexpr auto relaunchSettingsText = "Sound Settings";
inline constexpr auto relaunchCheckText = "Check again";

// ---- Keyring row ----

enum class KeyringState {
    checking,
    unavailable, // no Secret Service answers
    locked,
    unlocked,
};
struct KeyringCard
{
    QString icon;
    QString title;
    QString detail;
    QString status; // the trailing label
    bool good = false; // drawn in the "ready" colour rather than amber
};
KeyringCard keyringCard(KeyringState state);

// ---- Capture check row ----

QString captureCheckDetail(bool isRunning);
enum class CaptureCheckControl {
    progress,
    runTest,
    runAgain,
};
CaptureCheckControl captureCheckControl(bool isRunning, bool hasVerdict);
QString captureCheckControlText(CaptureCheckControl control);

// The status line's colour, by role.
enum class Tint {
    good, // Theme::speakerYou
    warning, // Theme::amber
    secondary, // Theme::inkSecondary
    tertiary, // Theme::inkTertiary
    ink, // Theme::ink
};
struct CaptureStatus
{
    QString text;
    Tint tint = Tint::tertiary;
};
CaptureStatus captureStatus(
    std::optional<CaptureProbe::Verdict> verdict, bool isRunning, bool micGranted, bool screenRecordingGranted);
QString captureStatusAccessibleLabel(const CaptureStatus &status);

// A level meter of width `width`: the level bar never shrinks below a 2-point stub nor passes the
// full width; the peak tick shows only once the source was heard and never leaves the bar.
struct MeterGeometry
{
    double levelWidth = 0;
    std::optional<double> peakX;
    bool heard = false;
};
MeterGeometry meterGeometry(double width, double level, double peak);
QString meterAccessibleLabel(const QString &label, double peak);

// ---- Model row ----

QString modelTitle();
// "Private, <size> once, then offline." for the configured model on this hardware.
QString modelDetail(const QString &approxDownload);
enum class ModelControl {
    none,
    download,
    progress,
    ready,
    retry, // with the failure's message beside it
};
ModelControl modelControl(const RecordingReadiness::ModelState &model);
// The text beside the progress indicator: "Preparing…" before a fraction, else the monitor's line.
QString modelProgressText(std::optional<double> fraction, const std::optional<QString> &status);
// The bytes of the download so far, as "61.2 MB of 145 MB" (decimal units); empty before any.
QString modelProgressBytes(qint64 received, qint64 total);

// ---- The panel ----

// Which face the panel shows: collapsed during the tour, on an explicit "Hide", and with no choice
// once set up for a call.
bool expanded(bool tourActive, std::optional<bool> choice, bool preparedForCall);
// The snapshot with the panel's own check result, when it has one.
RecordingReadiness::Snapshot probeAware(
    RecordingReadiness::Snapshot snapshot, std::optional<CaptureProbe::Verdict> verdict);
// Only the microphone was heard although a monitor to record from exists.
bool relaunchNeeded(const RecordingReadiness::Snapshot &probeAware);

QString panelTitle(bool firstUse);
QString panelSubtitle();
QString hideAccessibleLabel(bool preparedForCall);
QString openText(bool preparedForCall);
QString openAccessibleLabel(bool preparedForCall);
QString footerNote();
QString tourWaitingNote();
QString practiceNote();
QString practiceAccessibleLabel();

inline constexpr auto affirmationIcon = "checkmark.shield";
QString affirmationTitle();
QString affirmationDetail();

// One item of the collapsed status line.
struct StatusItem
{
    enum class Kind {
        label, // symbol and text
        text, // plain caption
        button, // prepares the model
        progress, // determinate when `fraction` is given
        note, // a caption on a line of its own under the line, wrapped
    };
    Kind kind = Kind::text;
    QString text;
    QString symbol;
    Tint tint = Tint::tertiary;
    std::optional<double> fraction;
};
// The collapsed line's items. `modelFraction` and `modelStatus` come from the download monitor.
QList<StatusItem> collapsedStatus(const RecordingReadiness::Snapshot &probeAware, bool preparedForCall,
    std::optional<double> modelFraction, const std::optional<QString> &modelStatus);

// Set down in the panel's log lines.
QString choiceText(std::optional<bool> choice);

} // namespace SetupPanelText

} // namespace velmora
