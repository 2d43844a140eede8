/*
 * Turns the setup panel's state into its wording, controls, tints and meter geometry. The
 * functions keep no state between calls: callers pass in what they know and draw what comes back.
 * Several rows work in two steps, where one function picks an enum value and a second turns that
 * value into text, so the choice can be used apart from the words. The one order that matters is
 * to run a snapshot through probeAware before relaunchNeeded or collapsedStatus, since those two
 * see a check's result only through the snapshot.
 */
#include "SetupPanelText.h"

#include "Platform/PlatformWording.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::SetupPanelText {

using RecordingReadiness::ModelState;

PermissionControl permissionControl(bool granted, bool alreadyAsked, bool settingsAvailable)
{
    if (granted)
        return PermissionControl::granted;
    if (alreadyAsked && settingsAvailable)
        return PermissionControl::openSettings;
    return PermissionControl::enable;
}

QString permissionControlText(PermissionControl control)
{
    switch (control) {
    case PermissionControl::granted:
        return u"Granted"_s;
    case PermissionControl::openSettings:
        return u"Open Settings"_s;
    case PermissionControl::enable:
        return u"Enable"_s;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point here when one is added.
    return {};
}

// The title stands first in one phrase and last in the other two, so it must read well in both
// places: "Your voice granted", but "Enable Your voice".
QString permissionAccessibleLabel(PermissionControl control, const QString &title)
{
    switch (control) {
    case PermissionControl::granted:
        return title + u" granted"_s;
    case PermissionControl::openSettings:
        return u"Open settings for "_s + title;
    case PermissionControl::enable:
        return u"Enable "_s + title;
    }
    return {};
}

PermissionCard permissionCard(PermissionPrompt::Kind kind)
{
    switch (kind) {
    case PermissionPrompt::Kind::microphone:
        return { u"mic.fill"_s, u"Your voice"_s, u"Your microphone."_s };
    case PermissionPrompt::Kind::screenRecording:
        return { u"person.2.wave.2"_s, u"Other people in the call"_s,
            u"Their audio, recorded from the monitor of your sound output; no screenshots."_s };
    }
    return {};
}

QString relaunchTitle()
{
    return u"Played audio and still nothing heard?"_s;
}

QString relaunchDetail(const QString &output)
{
    // An empty name falls back to a general phrase without quotation marks; a known one is quoted,
    // so that a device name of several words stands apart from the sentence.
    const QString listened = output.isEmpty() ? u"your default output"_s : u"“"_s + output + u"”"_s;
    return u"Brindove listened to "_s + listened + u" — if the call plays through another output, choose it in "_s
        + PlatformWording::soundSettings() + u", then check again."_s;
}

KeyringCard keyringCard(KeyringState state)
{
    // The card starts with empty detail and status and with good false. Each case must fill both
    // texts, and only the unlocked state raises good.
    KeyringCard card { u"key"_s, u"Keyring"_s, {}, {}, false };
    switch (state) {
    case KeyringState::checking:
        card.detail = u"Sign-ins and keys are kept in "_s + PlatformWording::keyring() + u"."_s;
        card.status = u"Checking…"_s;
        break;
    case KeyringState::unavailable:
        card.detail = u"No Secret Service answers, so sign-ins and keys can't be kept. Recording works without it."_s;
        card.status = u"Not available"_s;
        break;
    case KeyringState::locked:
        card.detail = u"The keyring is locked. Unlock it to keep sign-ins and keys; recording works without it."_s;
        card.status = u"Locked"_s;
        break;
    case KeyringState::unlocked:
        card.detail = u"Sign-ins and keys are kept in "_s + PlatformWording::keyring() + u"."_s;
        card.status = u"Unlocked"_s;
        card.good = true;
        break;
    }
    return card;
}

QString captureCheckDetail(bool isRunning)
{
    return isRunning ? u"Talk and play any audio — both, now."_s
                     : u"Six seconds: talk and play any audio, both at once."_s;
}

CaptureCheckControl captureCheckControl(bool isRunning, bool hasVerdict)
{
    // Running is tested before the verdict, so a repeated check shows progress even while the
    // previous result is still held.
    if (isRunning)
        return CaptureCheckControl::progress;
    return hasVerdict ? CaptureCheckControl::runAgain : CaptureCheckControl::runTest;
}

QString captureCheckControlText(CaptureCheckControl control)
{
    switch (control) {
    // Progress has no caption, so an empty string here is a normal result.
    case CaptureCheckControl::progress:
        return {};
    case CaptureCheckControl::runTest:
        return u"Run test"_s;
    case CaptureCheckControl::runAgain:
        return u"Run again"_s;
    }
    return {};
}

CaptureStatus captureStatus(
    std::optional<CaptureProbe::Verdict> verdict, bool isRunning, bool micGranted, bool screenRecordingGranted)
{
    // A verdict outranks isRunning, the reverse of captureCheckControl: "Listening…" appears only
    // when no verdict is passed in.
    if (verdict) {
        CaptureStatus status;
        // A verdict without a diagnosis gives an empty text, not a placeholder.
        status.text = CaptureProbe::diagnosis(verdict, micGranted, screenRecordingGranted).value_or(QString());
        const std::optional<CaptureProbe::Weight> weight
            = CaptureProbe::weight(verdict, micGranted, screenRecordingGranted);
        // The missing weight is ruled out first, which makes the dereferences below valid. No
        // weight, and any weight other than good or needsPermission, both end as secondary.
        status.tint = !weight                                  ? Tint::secondary
            : *weight == CaptureProbe::Weight::good            ? Tint::good
            : *weight == CaptureProbe::Weight::needsPermission ? Tint::warning
                                                               : Tint::secondary;
        return status;
    }
    return { isRunning ? u"Listening…"_s : u"Not run yet"_s, Tint::tertiary };
}

QString captureStatusAccessibleLabel(const CaptureStatus &status)
{
    return u"Capture check: "_s + status.text;
}

MeterGeometry meterGeometry(double width, double level, double peak)
{
    MeterGeometry geometry;
    // A negative width counts as 0 from here on, for the bar and the tick alike.
    width = std::max(width, 0.0);
    // At width 100, level 0.5 gives 50, level 1.7 is clamped to 100, and level 0 gives the stub of
    // 2.
    geometry.levelWidth = std::max(width * std::clamp(level, 0.0, 1.0), 2.0);
    geometry.heard = peak >= CaptureProbe::kLevelThreshold;
    // Holds the tick 2 short of the right end: at width 100, a peak of 0.5 lands on 50 and a peak
    // of 1.2 on 98. For widths under 2 the upper bound turns negative and the outer max brings it
    // back to 0; std::clamp would be undefined with its bounds reversed like that.
    if (geometry.heard)
        geometry.peakX = std::max(0.0, std::min(std::min(peak, 1.0) * width, width - 2));
    return geometry;
}

QString meterAccessibleLabel(const QString &label, double peak)
{
    // Uses the same threshold as meterGeometry, so the spoken label and the visible tick agree.
    return label + (peak >= CaptureProbe::kLevelThreshold ? u": heard"_s : u": no signal"_s);
}

QString modelTitle()
{
    return u"On-device model"_s;
}

QString modelDetail(const QString &approxDownload)
{
    return u"Private, "_s + approxDownload + u" once, then offline."_s;
}

ModelControl modelControl(const ModelState &model)
{
    switch (model.kind) {
    case ModelState::Kind::notNeeded:
        return ModelControl::none;
    case ModelState::Kind::notPrepared:
        return ModelControl::download;
    case ModelState::Kind::preparing:
        return ModelControl::progress;
    case ModelState::Kind::ready:
        return ModelControl::ready;
    case ModelState::Kind::failed:
        return ModelControl::retry;
    }
    return ModelControl::none;
}

QString modelProgressText(std::optional<double> fraction, const std::optional<QString> &status)
{
    // Only the presence of the fraction counts, not its value. Without one, a status is ignored
    // even if it has text.
    if (!fraction)
        return u"Preparing…"_s;
    return status && !status->isEmpty() ? *status : u"Downloading…"_s;
}

QString modelProgressBytes(qint64 received, qint64 total)
{
    // Both must be zero or less for the empty result: a known total with nothing received yet
    // still gives a line.
    if (received <= 0 && total <= 0)
        return {};
    const QLocale locale;
    // SI format divides by 1000, not 1024, so 61,200,000 bytes read "61.2 MB" in an English
    // locale.
    const auto size = [&locale](qint64 bytes) { return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); };
    // With no known total, the received amount stands alone.
    if (total <= 0)
        return size(received);
    // Received is capped at the total, so a count that overshoots never shows more than the whole.
    return size(std::min(received, total)) + u" of "_s + size(total);
}

bool expanded(bool tourActive, std::optional<bool> choice, bool preparedForCall)
{
    // The tour overrides the choice without changing it, so an explicit choice takes effect again
    // once the tour ends.
    if (tourActive)
        return false;
    if (choice)
        return *choice;
    return !preparedForCall;
}

RecordingReadiness::Snapshot probeAware(
    RecordingReadiness::Snapshot snapshot, std::optional<CaptureProbe::Verdict> verdict)
{
    // The snapshot is a copy, so the caller's stays as it was. With no verdict from the panel, the
    // one already in the snapshot is kept.
    if (verdict)
        snapshot.probeVerdict = verdict;
    return snapshot;
}

bool relaunchNeeded(const RecordingReadiness::Snapshot &probeAware)
{
    // An empty probeVerdict equals no verdict, so this is false before any check has run.
    return probeAware.probeVerdict == CaptureProbe::Verdict::micOnly && probeAware.systemAudioGranted;
}

QString panelTitle(bool firstUse)
{
    return firstUse ? u"Before your first recording"_s : u"Audio setup"_s;
}

QString panelSubtitle()
{
    return u"Brindove listens on "_s + PlatformWording::thisComputer() + u". No bot joins your calls."_s;
}

QString hideAccessibleLabel(bool preparedForCall)
{
    return preparedForCall ? u"Hide audio setup"_s : u"Hide audio setup for now"_s;
}

QString openText(bool preparedForCall)
{
    return preparedForCall ? u"Check again"_s : u"Set up"_s;
}

QString openAccessibleLabel(bool preparedForCall)
{
    return preparedForCall ? u"Open audio setup and check again"_s : u"Open audio setup"_s;
}

QString footerNote()
{
    return u"The check measures levels only — nothing is recorded or sent."_s;
}

QString tourWaitingNote()
{
    return u"Show me around starts as soon as setup is ready."_s;
}

QString practiceNote()
{
    return u"Practice: this is live capture of your microphone and system audio, unlike the example. Say a few "
           u"sentences — about 30 seconds is enough — then press Stop. It saves as “Practice recording” and can be "
           u"deleted like any recording."_s;
}

QString practiceAccessibleLabel()
{
    return u"Practice recording: live capture, saved as Practice recording, deletable"_s;
}

QString affirmationTitle()
{
    return u"Recording responsibility"_s;
}

QString affirmationDetail()
{
    return u"Everyone on the call is recorded. Telling them, and consent where the law requires it, is on you."_s;
}

QList<StatusItem> collapsedStatus(const RecordingReadiness::Snapshot &probeAware, bool preparedForCall,
    std::optional<double> modelFraction, const std::optional<QString> &modelStatus)
{
    using Kind = StatusItem::Kind;
    // Tested before the model's state, so an unprepared call never shows the download or retry
    // buttons below.
    if (!preparedForCall) {
        QList<StatusItem> items {
            { Kind::label, u"Audio setup · Not finished"_s, u"exclamationmark.circle"_s, Tint::warning, {} },
        };
        // Without a reason, the warning label stands alone.
        if (const std::optional<QString> reason = RecordingReadiness::startBlockedReason(probeAware))
            items.append({ Kind::text, *reason, {}, Tint::tertiary, {} });
        return items;
    }
    // Shared by the two settled model states and the fallback at the end. The other states leave
    // it out and lead with the model's own item, even though the call counts as prepared.
    const StatusItem ready { Kind::label, u"Audio setup · Ready"_s, u"checkmark.circle.fill"_s, Tint::good, {} };
    switch (probeAware.model.kind) {
    case ModelState::Kind::notNeeded:
        return { ready, { Kind::text, u"Cloud transcription"_s, {}, Tint::tertiary, {} } };
    case ModelState::Kind::ready:
        return { ready, { Kind::text, u"On-device transcription"_s, {}, Tint::tertiary, {} } };
    case ModelState::Kind::notPrepared:
        return { { Kind::label, u"Speech model not downloaded"_s, u"arrow.down.circle"_s, Tint::ink, {} },
            { Kind::button, u"Download"_s, {}, Tint::ink, {} } };
    case ModelState::Kind::failed:
        return { { Kind::label, u"Speech model failed"_s, u"exclamationmark.triangle.fill"_s, Tint::warning, {} },
            { Kind::text, probeAware.model.message, {}, Tint::tertiary, {} },
            { Kind::button, u"Retry"_s, {}, Tint::ink, {} } };
    case ModelState::Kind::preparing: {
        // Needs a fraction and a non-empty status together. With a fraction of 0.4 and an empty
        // status the text says "Preparing the speech model…" while the progress item still gets
        // 0.4; modelProgressText would say "Downloading…" for the same input.
        const QString line = modelFraction && modelStatus && !modelStatus->isEmpty()
            ? u"Speech model downloading · "_s + *modelStatus
            : u"Preparing the speech model…"_s;
        return { { Kind::progress, {}, {}, Tint::ink, modelFraction }, { Kind::label, line, {}, Tint::ink, {} },
            { Kind::note, u"You can start now; the transcript begins when it lands"_s, {}, Tint::tertiary, {} } };
    }
    }
    return { ready };
}

QString choiceText(std::optional<bool> choice)
{
    // The first test asks whether a choice exists, not what it is: an explicit false gives
    // "collapsed", and only an empty optional gives "unset".
    return !choice ? u"unset"_s : *choice ? u"expanded"_s : u"collapsed"_s;
}

} // namespace velmora::SetupPanelText
