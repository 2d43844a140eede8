#pragma once

#include "Models/AI/CapturedDecision.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace velmora {

class TranscriptEntry;

namespace SyntheticCallReplayService {

// The one recording a replay accepts: a fictional Falcon rollout call spoken by espeak-ng 1.51
// (voice en-us, 160 words a minute) and converted by sox to 16 kHz mono 16-bit without dither,
// which makes the file the same on every run.
inline constexpr const char *fixtureID = "falcon-ramp-review-20260115";
inline constexpr const char *fixtureSHA256 = "979ca06a7ee2a6bc461f7e774797f846a7d2546fde1cd8269236f2505463a93a";
inline constexpr const char *fixtureScript
    = "Priya: Falcon goes to ten percent of users on Monday. "
      "Marco: We hold at ten percent until the error rate stays under one percent for two days. "
      "Priya: Agreed. If the error rate stays under one percent, we ramp Falcon to fifty percent on Thursday. "
      "Marco: I will own the rollback plan and share the dashboard before Monday.";

// Which transcript a developer replay produced, by a digest of it.
struct TranscriptOwnership
{
    QString digest;

    bool operator==(const TranscriptOwnership &) const = default;
};

// Why a replay stopped; no case carries text.
enum class Failure { invalidInput, unsupportedAudio, superseded, transcriptionFailed };

struct TranscriptLine
{
    QString text;
    double timestamp = 0; // start, seconds since 1970
    QString source; // "mic" or "system"

    QVariantMap toVariant() const;
};

// The call a replay owns as the store last described it; optional fields are left out.
struct CallMetadata
{
    QString callID;
    qint64 transcriptCount = 0;
    bool pendingDecisionReview = false;
    std::optional<QString> draftSHA256;
    std::optional<QString> draftCallID;
    qint64 microphoneBufferCount = 0;
    qint64 systemBufferCount = 0;
    QString transcriptSHA256;
    bool callGoalBlank = true;
    bool effectiveCallGoalBlank = true;
    bool meetingTitleBlank = true;
    std::optional<QString> recordingContext;
    QString answerStyle;
    bool logDecisionUsesStructuredRoute = false;
    bool customRoleGuidancePresent = false;
    bool evidenceBoundaryClear = false;
    bool brainstormConfigured = false;
    bool agendaConfigured = false;
    bool factCheckConfigured = false;
    bool rhetoricConfigured = false;
    bool facilitationConfigured = false;
    bool automaticWatchTaskActive = false;
    bool liveSummaryConfigured = false;
    bool transcriptPolishConfigured = false;
    bool transcriptPolishTaskActive = false;
    bool connectedAppsGroundingEnabled = false;
    bool ledgerGroundingEnabled = false;
    bool aiStreaming = false;
    std::optional<QString> responsePromptID;

    QVariantMap toVariant() const;
};

// What was replayed, under which settings, how far it got and where the call stands.
struct Receipt
{
    QString fixtureID;
    QString fixtureLabel;
    QString sourceKind;
    QString commandID;
    QString callID;
    QString commit;
    QString build;
    QString inputSHA256;
    qint64 inputBytes = 0;
    qint64 pcmFrames = 0;
    qint64 sampleRate = 16000;
    double durationSeconds = 0;
    QString configuredLocalModel;
    QString language;
    double chunkSeconds = 0;
    double overlapSeconds = 1.5;
    double boundarySlackSeconds = 0;
    qint64 microphoneBuffersBefore = 0;
    qint64 systemBuffersBefore = 0;
    qint64 chunkCount = 0;
    qint64 completedChunks = 0;
    std::optional<QString> recognizerType;
    std::optional<QString> completedTranscriptSHA256;
    QString outcome; // preparing, decoding, completed, no_speech, superseded, failed
    std::optional<CallMetadata> currentCall;
    bool captureCountersUnchanged = true;

    QVariantMap toVariant() const;
};

struct Evidence
{
    QString callID;
    QList<TranscriptLine> transcript;
    std::optional<CapturedDecision> pendingDecisionReview;

    QVariantMap toVariant() const;
};

// One chunk as the live chunk buffer emits it, with its offset from the start of the recording.
struct Chunk
{
    QByteArray wav;
    double startSeconds = 0;
};

// The loaded input file: 16 kHz mono samples, the bytes read and their digest.
struct Input
{
    QList<qint16> samples;
    qint64 bytes = 0;
    QString sha256;

    bool operator==(const Input &) const = default;
};

QList<TranscriptLine> transcriptLines(const QList<TranscriptEntry> &entries);
// SHA-256 of the lines' sorted-key JSON: texts, start times and sources in order, nothing else.
// An empty transcript digests "[]".
QString transcriptDigest(const QList<TranscriptEntry> &entries);
// Lower-case hexadecimal SHA-256.
QString hash(const QByteArray &data);
// The status document: request id, `appliedAt`, the receipt as "replay" and the evidence when
// given, keys sorted at every level.
QByteArray encodeStatus(
    const Receipt &receipt, const QString &requestID, const std::optional<Evidence> &evidence, double appliedAt);

// The fixture file directly inside the owner-only `root`: opened without following links,
// owned by this user, private, one link, 1 byte to 8 MiB, matching `expectedSHA256`; then
// decoded.
std::variant<Input, Failure> loadInput(const QString &path, const QString &root, const QString &expectedSHA256);
// 16 kHz mono 16-bit PCM of at most 120 seconds in a RIFF/WAVE container, else unsupportedAudio.
std::variant<QList<qint16>, Failure> decodeWAV(const QByteArray &data);

} // namespace SyntheticCallReplayService

} // namespace velmora
