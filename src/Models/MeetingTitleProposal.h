#pragma once

#include <QString>
#include <QtGlobal>

class QLoggingCategory;

// Poll by poll, whether the running call should ask the model for a meeting title, and whether
// a proposed title may be shown.
namespace velmora::MeetingTitleProposal {

// The result of one proposal attempt. Log lines show the case name.
struct Outcome
{
    enum Value { proposed, notReady, failed, refused };
    Value value;
    constexpr Outcome(Value v)
        : value(v)
    { }

    // "proposed", "notReady", "failed", "refused".
    QString name() const;

    friend bool operator==(Outcome, Outcome) = default;
};

size_t qHash(Outcome outcome, size_t seed = 0) noexcept;

// What one poll should do.
struct Decision
{
    enum Value { propose, wait, stop };
    Value value;
    constexpr Decision(Value v)
        : value(v)
    { }

    friend bool operator==(Decision, Decision) = default;
};

// The caller's record of attempts in the current recording, updated after every attempt that
// did not end `proposed`.
struct Ledger
{
    int refusals = 0;
    int failures = 0;
    // Transcript length, in characters, at the last refusal.
    qint64 charactersAtLastRefusal = 0;
    bool neverRefused = true;
    // Attempts made at the final poll.
    int backstopLooks = 0;

    bool operator==(const Ledger &) const = default;
};

// Polls are numbered from 0; this one makes the last attempt regardless of earlier counts.
constexpr int backstopPoll = 10;

// Recording, no title yet, and at least 400 characters of transcript.
bool shouldPropose(const QString &title, qint64 transcriptCharacters, bool isRecording);
Decision decision(int poll, const Ledger &ledger, const QString &title, qint64 transcriptCharacters, bool isRecording);
// False for empty and placeholder titles and for titles that name pay, health, legal or family
// matters.
bool isAcceptable(const QString &title);

// The log channel of title proposals ("brindove.title").
const QLoggingCategory &log();
// "look 3: refused at 812 transcript characters"; " (backstop)" follows the poll number at the
// final poll.
QString attemptLogLine(int poll, Outcome outcome, qint64 transcriptCharacters);

} // namespace velmora::MeetingTitleProposal
