#pragma once

#include "Config/LLMModel.h"
#include "Models/TranscriptEntry.h"

#include <QList>
#include <QString>

#include <optional>

// The texts of one assistant request about the running call: the base system prompt, the system
// text with its guidance blocks, and the user text split into a cacheable prefix and a changing
// suffix. Pure; callable from any thread.
namespace velmora::SystemInstructions {

// The user text in two parts; joined in this order they form the whole user text.
struct UserMessageParts
{
    // The recording kind and the additional context: what stays put during a call.
    QString stable;
    // The transcript (or digest and recent lines) and the request.
    QString volatilePart;

    bool operator==(const UserMessageParts &) const = default;
};

// A transcript text longer than this (in characters) is replaced by the digest and recent lines
// when there is a digest.
inline constexpr qsizetype digestThresholdCharacters = 12000;
// The recent lines sent beside a digest.
inline constexpr qsizetype recentWindowCharacters = 8000;

// The base system prompt, six lines; computed once.
const QString &base();

// The base prompt and the blocks that are present and not blank after trimming, in the order
// given, a blank line between each.
QString system(const QList<std::optional<QString>> &skills);

// A model whose context window is not known is taken to have this many tokens: a modest window,
// so that an unknown model is never assumed to be a large one.
inline constexpr qint64 assumedContextTokens = 32000;
// A cloud route without a figure of its own (the automatic choice, the backend's rows) reaches the
// hosted models, none of which has a window below this.
inline constexpr qint64 assumedCloudContextTokens = 128000;

// The window a request to `model` is budgeted against: its own figure, else that of the built-in
// model with its id; else the cloud figure, or the modest one for the local server.
qint64 budgetContextTokens(const LLMModel &model);

// The most transcript characters one request sends without a digest: what the model's window
// holds at 3.5 characters a token, three quarters of it for margin, once the answer's
// `outputTokens` are set aside, less the `otherCharacters` of the rest of the request (the system
// text and the user text without its transcript). Never below the recent lines sent beside a
// digest.
qsizetype transcriptCharacterLimit(
    std::optional<qint64> contextTokens, qint64 outputTokens = 0, qsizetype otherCharacters = 0);

// `transcriptLimit` bounds the transcript text sent without a digest: a longer one is cut to its
// last lines within the limit, so a long call never overflows the model's window.
UserMessageParts buildUserMessageParts(const QList<TranscriptEntry> &transcript,
    const std::optional<QString> &additionalContext, const QString &prompt, const std::optional<QString> &digest,
    const std::optional<QString> &recordingContext, qsizetype transcriptLimit = transcriptCharacterLimit(std::nullopt));

// One line per entry, "[HH:mm:ss][label] text" (a diarized name follows the label), joined with
// line feeds. Times in the user's locale and time zone.
QString formatEntries(const QList<TranscriptEntry> &entries);

// "Unidentified speaker" for an on-device line, else "You" for the microphone, else "Other speaker".
QString speakerLabel(const TranscriptEntry &entry);

} // namespace velmora::SystemInstructions
