#pragma once

#include "BuildSettings.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace velmora {

// A secure run: a developer build started by a test driver with a run nonce and a private
// artifact directory in its environment. The checks here tell that driver's commands from
// everything else and keep its files inside that directory. None of them logs or reports a
// refusal; each reads the file system afresh, so a driver revokes a run by changing the root.
namespace LiveTestHooks {

// Compiled in: only developer builds can ever act on a command.
inline constexpr bool isDevBuild = BuildSettings::liveTestHooksEnabled;

// The run's values from the environment, read once for the life of the process.
// "BRINDOVE_LIVETEST_NONCE" as is ("" when absent).
const QString &expectedNonce();
// "BRINDOVE_LIVETEST_ARTIFACT_ROOT" made absolute and cleaned; absent when unset or empty.
const std::optional<QString> &artifactRoot();
// "BRINDOVE_LIVETEST_STARTED_AT" in seconds since 1970; absent when unset or not a number.
const std::optional<double> &runStartedAt();

// An environment variable's value as is; none when it is not set.
std::optional<QString> environmentValue(const char *name);
// The same rules applied to a variable's value, for the values above and for other readers of
// the environment.
std::optional<QString> artifactRootFromValue(const std::optional<QString> &value);
std::optional<double> startTimeFromValue(const std::optional<QString> &value);

// 32 to 128 hexadecimal digits, either case.
bool validLiveTestNonce(const QString &nonce);
// An existing directory (not a link to one) owned by `currentUserID` with rwx for the owner
// and nothing for group or others; set-id and sticky bits are not looked at.
bool isOwnerOnlyArtifactRoot(const std::optional<QString> &root, uid_t currentUserID);
bool commandAuthorized(const std::optional<QString> &suppliedNonce, const QString &expectedNonce,
    const std::optional<QString> &artifactRoot, bool isDevBuild);
// A received command's user info: its "nonce" when that is a string, checked against the
// process's run with the compiled-in build flag.
bool authorized(const QVariantMap &userInfo);
// The path of an entry directly inside `root` that `path` names after cleaning, or nothing.
// A trailing "/" is dropped; nothing here looks at the file system.
std::optional<QString> confinedDumpPath(const QString &path, const std::optional<QString> &root);
// The id itself when it is 1 to 128 of the characters A-Z a-z 0-9 . _ : -, else nothing.
std::optional<QString> validCommandID(const std::optional<QString> &id);

// What the hooks applied, for the snapshot and the replay: main thread only, never persisted.
struct HookRecords
{
    // The poll and the notice the surface hooks put up.
    std::optional<QString> activePollSurfaceID;
    std::optional<QUuid> activePollClarificationID;
    std::optional<QString> activeMandatorySurfaceID;
    std::optional<QString> lastInjectedSurfaceID;
    std::optional<QString> lastInjectedSurfaceType;
    // The call the last new-call command started.
    std::optional<QUuid> syntheticNewCallID;

    // Every applied setting and every restore, counted; the revision only grows.
    qint64 settingMutationRevision = 0;
    std::optional<QString> lastSettingMutationID;
    std::optional<double> lastSettingMutationAt;

    // The last command each steering hook applied (a repeat of it is ignored), and when.
    std::optional<QString> lastSyntheticGoalCommandID;
    std::optional<double> lastSyntheticGoalAppliedAt;
    std::optional<QString> lastBlindSpotRefreshCommandID;
    std::optional<double> lastBlindSpotRefreshRequestedAt;
    std::optional<QString> lastGlossarySuggestionCommandID;
    std::optional<QString> lastGlossarySuggestionAction;
    std::optional<double> lastGlossarySuggestionAppliedAt;

    // Opens the settings window; set by the app shell while it has one.
    std::function<void()> settingsOpener;
    // The settings window the last open command found.
    std::optional<qint64> settingsWindowNumber;
};
HookRecords &hookRecords();

// Counts a setting change (its id) or a restore ("restore") at the current time.
void recordSettingMutation(const QString &id);

// A driver's word for a switch, trimmed and in any case: "1", "true", "yes", "on" or "0",
// "false", "no", "off". Anything else, and a value that is not a string, is none.
std::optional<bool> parsedBool(const QVariant &value);

// The Falcon scenario the steering hooks accept.
inline constexpr char syntheticFixtureID[] = "project-falcon";
inline constexpr char syntheticCallGoal[]
    = "Identify the highest-impact missing decision, risk, or unsupported assumption in the Project Falcon "
      "rollout, then give one concrete next question.";

// Seconds since 1970, now.
double nowSeconds();

} // namespace LiveTestHooks

} // namespace velmora
