#pragma once

#include "Models/CallAnalysisProfile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The live briefing of a running call as the live summary publishes it: its lines, each with the
// words of the call it rests on, the recap's chapters, the state the Live Summary tab shows, and
// the snapshot of the call one request is built from.
namespace velmora {

struct LiveSummaryItem
{
    QString text;
    QString quote;

    // The text, U+001F, the quote.
    QString id() const;
    bool operator==(const LiveSummaryItem &) const = default;
};

struct LiveSummaryAction
{
    QString text;
    QString rationale;
    QString quote;

    QString id() const;
    bool operator==(const LiveSummaryAction &) const = default;
};

struct LiveSummaryCoaching
{
    QString text;
    QString rationale;
    QString quote;
    QString audience;

    QString id() const;
    bool operator==(const LiveSummaryCoaching &) const = default;
};

struct LiveSummaryChapter
{
    QString title;
    QString gist;
    QString quote;

    // The title, U+001F, the quote.
    QString id() const;
    bool operator==(const LiveSummaryChapter &) const = default;
};

struct LiveSummaryBriefing
{
    std::optional<QString> headline;
    QList<LiveSummaryItem> whatChanged;
    QList<LiveSummaryItem> whyItMatters;
    std::optional<LiveSummaryAction> nextAction;
    std::optional<LiveSummaryCoaching> coaching;
    // When the refresh pass that produced it started.
    QDateTime receivedAt;
    // The profile of the snapshot it answers.
    CallAnalysisProfile analysisProfile;

    bool operator==(const LiveSummaryBriefing &) const = default;
};

// What the Live Summary tab shows.
struct LiveSummaryPhase
{
    enum class Kind { idle, refreshing, briefed, quiet, failed };

    Kind kind = Kind::idle;
    // briefed only.
    std::optional<LiveSummaryBriefing> briefing;
    // quiet only: a machine reason ("cadence-cooldown", "no-new-speech", the server's "no-goal",
    // "no-speech", ...) and when the pass decided it.
    std::optional<QString> reason;
    QDateTime at;
    // failed only: a complete sentence for the user.
    QString message;

    static LiveSummaryPhase idle() { return {}; }
    static LiveSummaryPhase refreshing();
    static LiveSummaryPhase briefed(LiveSummaryBriefing briefing);
    static LiveSummaryPhase quiet(std::optional<QString> reason, QDateTime at);
    static LiveSummaryPhase failed(QString message);
    // briefed(latest) when there is a latest briefing, else idle.
    static LiveSummaryPhase briefedOrIdle(const std::optional<LiveSummaryBriefing> &latest);

    bool operator==(const LiveSummaryPhase &) const = default;
};

// What one request is built from, as the owner of the service takes it from the call.
struct LiveSummarySnapshot
{
    // The call's non-empty lines, each as its speaker label, ": " and its trimmed text (the bare
    // text without a label), joined by line feeds.
    QString transcript;
    std::optional<QString> goal;
    // The same lines without labels.
    QString speechText;
    std::optional<QString> callID;
    // The call's local context, at most 3000 characters.
    std::optional<QString> context;
    CallAnalysisProfile analysisProfile;
    quint64 profileRevision = 0;

    bool operator==(const LiveSummarySnapshot &) const = default;
};

} // namespace velmora
