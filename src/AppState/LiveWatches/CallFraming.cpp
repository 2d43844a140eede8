// The call's framing as the watches read it: the recording type with the counterpart line, the
// switch summary of the automatic watches, and the restart of the framing loops at a resume.

#include "LiveWatches.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "Config/Config.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <array>
#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// Settles what kind of recording is running and hands that to the watches and prompts. The user's
// selection and the detected kind sit side by side in the shared context, and the label, the
// guidance and the kind are resolved from both at each read. A new selection, or a new detection
// while the selection is automatic, drops cached grounding and asks for a blind-spot refresh. The
// counterpart roles join the guidance text that goalSuggestionLoop sends.
QString LiveWatches::effectiveRecordingContextLabel() const
{
    return m_context.recordingContextSelection.value().resolvedLabel(m_context.detectedRecordingContext.value());
}

void LiveWatches::selectRecordingContext(
    RecordingContextSelection::Mode mode, const std::optional<QString> &customLabel)
{
    // Published before the comparison, so picking the entry that is already selected still counts
    // as a choice.
    publish(m_context.hasChosenRecordingContext, true);
    const RecordingContextSelection selection(mode, customLabel);
    if (selection == m_context.recordingContextSelection.value())
        return;
    publish(m_context.recordingContextSelection, selection);
    // The cache goes before the refresh is requested, so the refresh does not start from grounding
    // kept under the previous selection.
    m_context.clearGroundingCache();
    requestBlindSpotRefresh();
    m_context.recordCallDiagnostic(u"recording_context_changed"_s,
        { { u"selection"_s, mode.rawValue() }, { u"resolved"_s, effectiveRecordingContextLabel() },
            { u"manual"_s, mode != RecordingContextSelection::Mode::automatic } });
    // A selection made before the first line of a new call is not saved here; there is nothing but
    // the selection to keep yet.
    if (!m_context.transcriptLines.isEmpty() || m_context.isViewingRestoredSession())
        m_context.saveCall(false);
}

void LiveWatches::applyDetectedRecordingContext(RecordingContextKind kind, const std::optional<QUuid> &sessionID)
{
    // A detection can finish after its call has ended. With a session ID it is then dropped;
    // without one it applies to whichever call is current.
    if (sessionID && *sessionID != m_context.currentSessionID)
        return;
    // Marked before the comparison, so a detection that confirms the known kind counts as done
    // too.
    m_context.markRecordingContextDetected();
    if (kind == m_context.detectedRecordingContext.value())
        return;
    publish(m_context.detectedRecordingContext, kind);
    const bool automatic = m_context.recordingContextSelection.value().isAutomatic();
    // Under a manual selection the detected kind is still stored and logged, ready for a return to
    // automatic, but nothing that depends on the resolved kind is refreshed.
    if (automatic) {
        m_context.clearGroundingCache();
        requestBlindSpotRefresh();
    }
    m_context.recordCallDiagnostic(u"recording_context_detected"_s,
        { { u"detected"_s, kind.rawValue() }, { u"resolved"_s, effectiveRecordingContextLabel() },
            { u"manualOverride"_s, !automatic } });
}

// Looks once at the start and up to three more times, at roughly 0, 8, 28 and 68 seconds plus the
// time the inference takes. The first answer other than a meeting ends it, as does a manual
// selection.
QCoro::Task<void> LiveWatches::detectVisibleRecordingContext(TaskContext context, QUuid sessionID)
{
    using namespace std::chrono_literals;
    // A call that keeps looking like a meeting is looked at again after 8, 20 and 40 seconds.
    static constexpr std::array<std::chrono::seconds, 3> delays { 8s, 20s, 40s };
    // Tested before and after the inference, since the call can pause, stop or change during
    // either wait.
    const auto stillThisCall = [&] { return isRecording() && m_context.currentSessionID == sessionID; };
    for (size_t index = 0;; ++index) {
        if (!stillThisCall())
            co_return;
        const QString title = text::trimmed(m_context.meetingTitle.value());
        const RecordingContextKind kind
            = co_await m_context.inferVisibleContext(context, title.isEmpty() ? QStringList() : QStringList { title });
        if (!stillThisCall())
            co_return;
        applyDetectedRecordingContext(kind, sessionID);
        // The index reaches 3 after the last delay. This test has to come before the sleep,
        // because delays holds entries 0 to 2 only.
        if (!m_context.recordingContextSelection.value().isAutomatic() || kind != RecordingContextKind::meeting
            || index == delays.size())
            co_return;
        co_await m_context.sleeper.sleep(context, delays[index]);
    }
}

void LiveWatches::addCustomCounterpartRole(const QString &role)
{
    // Tabs and line breaks become spaces, and splitting without empty parts then folds runs of
    // spaces: " Head\tof   Sales" ends up as "Head of Sales".
    QString spaced = role;
    for (QChar &unit : spaced)
        if (unit == u'\t' || text::isLineBreak(unit.unicode()))
            unit = u' ';
    // The cut at 60 characters can fall just after a space, hence the trim around it.
    const QString normalised
        = text::trimmed(text::prefixCharacters(spaced.split(u' ', Qt::SkipEmptyParts).join(u' '), 60));
    if (normalised.isEmpty())
        return;
    QStringList roles = m_context.counterpartRoles.value();
    // With "CFO" in the list, "cfo" changes nothing; the first spelling stays.
    for (const QString &known : roles)
        if (text::equalsIgnoringCase(known, normalised))
            return;
    roles.append(normalised);
    publish(m_context.counterpartRoles, roles);
}

void LiveWatches::toggleCounterpartRole(const QString &role)
{
    const QString trimmed = text::trimmed(role);
    if (trimmed.isEmpty())
        return;
    QStringList roles = m_context.counterpartRoles.value();
    // The match is exact, letter case included, unlike the one in addCustomCounterpartRole.
    if (const qsizetype at = roles.indexOf(trimmed); at >= 0)
        roles.removeAt(at);
    else
        roles.append(trimmed);
    publish(m_context.counterpartRoles, roles);
}

void LiveWatches::clearCounterpartRoles()
{
    publish(m_context.counterpartRoles, QStringList());
}

void LiveWatches::updateCallAnalysisProfile(const CallAnalysisProfile &profile)
{
    // A profile of another version is ignored without a message, and an unchanged one does not
    // disturb the running scan.
    if (profile.version != 1 || profile == m_context.callAnalysisProfile())
        return;
    // Comes before the new profile is adopted, so the open attempt closes under the generation and
    // profile it ran with.
    invalidateBlindSpotWork();
    m_context.adoptCallAnalysisProfile(profile);
    // invalidateBlindSpotWork clears the status only while a scan is running; a message left by a
    // finished one has to go as well.
    publish(m_context.opportunityStatusMessage, std::nullopt);
    publish(m_context.opportunityIsRunning, false);
    m_context.blindSpotPendingProbeQuery.reset();
    m_context.blindSpotProfileRefreshPending = true;
    publish(m_context.blindSpotFailureMessage, std::nullopt);
    m_context.saveCall(true);
    // The raised generation made the old loop stale, so without a new start the blind-spot checks
    // would end here.
    startBrainstorming();
}

std::optional<QString> LiveWatches::counterpartRolesLine() const
{
    // Blank entries are skipped: "CFO", " " and "Head of Sales" give "Others on this call, by
    // position: CFO, Head of Sales." followed by the fixed advice. With no entry left there is no
    // line at all, rather than an empty list.
    QStringList roles;
    for (const QString &role : m_context.counterpartRoles.value())
        if (const QString trimmed = text::trimmed(role); !trimmed.isEmpty())
            roles.append(trimmed);
    if (roles.isEmpty())
        return std::nullopt;
    return u"Others on this call, by position: "_s + roles.join(u", "_s)
        + u". Read the call from the user's side: their own position is stated"_s
        + u" separately, and these are the people across the table."_s;
}

QString LiveWatches::effectiveRecordingContextGuidance() const
{
    const QString guidance
        = m_context.recordingContextSelection.value().promptGuidance(m_context.detectedRecordingContext.value());
    const std::optional<QString> roles = counterpartRolesLine();
    if (!roles)
        return guidance;
    // The line break is added only between two texts, so the roles never follow an empty first
    // line.
    return guidance.isEmpty() ? *roles : guidance + u"\n"_s + *roles;
}

bool LiveWatches::automaticCopilotEnabled() const
{
    const UserDefaults &defaults = m_context.defaults;
    // These three count for any kind of recording. The agenda and facilitation switches below
    // count in a meeting only, which matches the checks of those watches: they skip other kinds.
    if (Config::brainstormEnabled(defaults) || Config::factCheckDuringCallsEnabled(defaults)
        || Config::rhetoricDuringCallsEnabled(defaults))
        return true;
    const std::optional<RecordingContextKind> kind
        = m_context.recordingContextSelection.value().resolvedKind(m_context.detectedRecordingContext.value());
    return kind == RecordingContextKind::meeting
        && (Config::agendaCheckerEnabled(defaults) || Config::facilitationDuringCallsEnabled(defaults));
}

void LiveWatches::resumeFramingLoops()
{
    if (!isRecording())
        return;
    // A pause ends each loop at its next look. A loop that ended starts again where it still has
    // work: the goal and the title while the call has none, the digest over what it folded. A
    // loop that has not looked since the pause carries on by itself.
    const auto ended = [](const std::optional<AnyTaskHandle> &task) { return !task || task->isFinished(); };
    // A goal set during the pause, by whatever route, keeps this loop from starting.
    if (ended(m_goalSuggestTask) && text::trimmed(m_context.callGoal.value()).isEmpty())
        startGoalSuggestion();
    // A call gets one proposed title, also when the user dismissed it.
    if (ended(m_titleSuggestTask) && text::trimmed(m_context.meetingTitle.value()).isEmpty() && !m_titleProposed)
        startTitleSuggestion();
    // Calls spawnDigestLoop and not startDigestLoop, which would throw away the digest and the
    // position reached before the pause.
    if (ended(m_context.digestTask))
        spawnDigestLoop();
}

} // namespace velmora::appstate
