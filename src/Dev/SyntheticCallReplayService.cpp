/*
 * Checks a WAV file on disk and turns it into samples, and renders what a replay did as JSON.
 * loadInput vets the path, the directory, the open file and the digest in that order before
 * decodeWAV parses the bytes, and either step can end in a Failure instead of a result. The
 * toVariant methods build nested maps that encodeStatus passes to SortedJson. transcriptDigest
 * hashes the same line maps that the evidence shows, so changing a key there changes digests too.
 * Nothing is kept between calls.
 */
#include "Dev/SyntheticCallReplayService.h"

#include "Dev/LiveTestHooks.h"
#include "Dev/SortedJson.h"
#include "Models/TranscriptEntry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::SyntheticCallReplayService {

namespace {

constexpr qint64 largestFile = 8388608;
constexpr qint64 readBlock = 65536;
// 120 s of 16000 samples at 2 bytes each. It bounds the data chunk alone; other chunks may fill
// the file up to largestFile.
constexpr qint64 largestDataChunk = 3840000;

// An unset value leaves its key out instead of writing null, while a set but empty string is still
// written.
void insertIf(QVariantMap &map, const QString &key, const std::optional<QString> &value)
{
    if (value)
        map.insert(key, *value);
}

QVariantList stringList(const QStringList &values)
{
    return QVariantList(values.cbegin(), values.cend());
}

// Closes on every path out.
struct Descriptor
{
    // A failed open also yields -1, so the destructor then has nothing to close.
    int fd = -1;
    explicit Descriptor(int value)
        : fd(value)
    { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// Requires the real user as owner and no group or other bits: mode 0600 passes, 0640 fails because
// 0640 & 0077 leaves 040.
bool privateToUs(const struct stat &status)
{
    return status.st_uid == ::getuid() && (status.st_mode & 0077) == 0;
}

// Does no bounds check: the caller must know that four bytes exist from `at`. The bytes 80 3E 00
// 00 give 0x3E80, or 16000.
quint32 littleEndian32(const QByteArray &data, qsizetype at)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData() + at);
    // Each byte is widened before its shift, so a high byte of 0x80 or more does not reach the
    // sign bit of an int.
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

quint16 littleEndian16(const QByteArray &data, qsizetype at)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData() + at);
    return quint16(bytes[0] | bytes[1] << 8);
}

} // namespace

QVariantMap TranscriptLine::toVariant() const
{
    return { { u"text"_s, text }, { u"timestamp"_s, timestamp }, { u"source"_s, source } };
}

QVariantMap CallMetadata::toVariant() const
{
    QVariantMap map {
        { u"callID"_s, callID },
        { u"transcriptCount"_s, transcriptCount },
        { u"pendingDecisionReview"_s, pendingDecisionReview },
        { u"microphoneBufferCount"_s, microphoneBufferCount },
        { u"systemBufferCount"_s, systemBufferCount },
        { u"transcriptSHA256"_s, transcriptSHA256 },
        { u"callGoalBlank"_s, callGoalBlank },
        { u"effectiveCallGoalBlank"_s, effectiveCallGoalBlank },
        { u"meetingTitleBlank"_s, meetingTitleBlank },
        { u"answerStyle"_s, answerStyle },
        { u"logDecisionUsesStructuredRoute"_s, logDecisionUsesStructuredRoute },
        { u"customRoleGuidancePresent"_s, customRoleGuidancePresent },
        { u"evidenceBoundaryClear"_s, evidenceBoundaryClear },
        { u"brainstormConfigured"_s, brainstormConfigured },
        { u"agendaConfigured"_s, agendaConfigured },
        { u"factCheckConfigured"_s, factCheckConfigured },
        { u"rhetoricConfigured"_s, rhetoricConfigured },
        { u"facilitationConfigured"_s, facilitationConfigured },
        { u"automaticWatchTaskActive"_s, automaticWatchTaskActive },
        { u"liveSummaryConfigured"_s, liveSummaryConfigured },
        { u"transcriptPolishConfigured"_s, transcriptPolishConfigured },
        { u"transcriptPolishTaskActive"_s, transcriptPolishTaskActive },
        { u"connectedAppsGroundingEnabled"_s, connectedAppsGroundingEnabled },
        { u"ledgerGroundingEnabled"_s, ledgerGroundingEnabled },
        { u"aiStreaming"_s, aiStreaming },
    };
    insertIf(map, u"draftSHA256"_s, draftSHA256);
    insertIf(map, u"draftCallID"_s, draftCallID);
    insertIf(map, u"recordingContext"_s, recordingContext);
    insertIf(map, u"responsePromptID"_s, responsePromptID);
    return map;
}

QVariantMap Receipt::toVariant() const
{
    QVariantMap map {
        { u"fixtureID"_s, fixtureID },
        { u"fixtureLabel"_s, fixtureLabel },
        { u"sourceKind"_s, sourceKind },
        { u"commandID"_s, commandID },
        { u"callID"_s, callID },
        { u"commit"_s, commit },
        { u"build"_s, build },
        { u"inputSHA256"_s, inputSHA256 },
        { u"inputBytes"_s, inputBytes },
        { u"pcmFrames"_s, pcmFrames },
        { u"sampleRate"_s, sampleRate },
        { u"durationSeconds"_s, durationSeconds },
        { u"configuredLocalModel"_s, configuredLocalModel },
        { u"language"_s, language },
        { u"chunkSeconds"_s, chunkSeconds },
        { u"overlapSeconds"_s, overlapSeconds },
        { u"boundarySlackSeconds"_s, boundarySlackSeconds },
        { u"microphoneBuffersBefore"_s, microphoneBuffersBefore },
        { u"systemBuffersBefore"_s, systemBuffersBefore },
        { u"chunkCount"_s, chunkCount },
        { u"completedChunks"_s, completedChunks },
        { u"outcome"_s, outcome },
        { u"captureCountersUnchanged"_s, captureCountersUnchanged },
    };
    insertIf(map, u"recognizerType"_s, recognizerType);
    insertIf(map, u"completedTranscriptSHA256"_s, completedTranscriptSHA256);
    if (currentCall)
        map.insert(u"currentCall"_s, currentCall->toVariant());
    return map;
}

QVariantMap Evidence::toVariant() const
{
    QVariantList lines;
    for (const TranscriptLine &line : transcript)
        lines.append(line.toVariant());
    QVariantMap map { { u"callID"_s, callID }, { u"transcript"_s, lines } };
    if (pendingDecisionReview) {
        const CapturedDecision &decision = *pendingDecisionReview;
        QVariantMap draft { { u"title"_s, decision.title }, { u"goalType"_s, decision.goalType } };
        insertIf(draft, u"statement"_s, decision.statement);
        insertIf(draft, u"status"_s, decision.status);
        insertIf(draft, u"rationale"_s, decision.rationale);
        // A list that is set but empty is written as an empty array, which keeps it distinct from
        // one that was not given.
        if (decision.optionsConsidered)
            draft.insert(u"optionsConsidered"_s, stringList(*decision.optionsConsidered));
        if (decision.risks)
            draft.insert(u"risks"_s, stringList(*decision.risks));
        if (decision.stakeholders)
            draft.insert(u"stakeholders"_s, stringList(*decision.stakeholders));
        map.insert(u"pendingDecisionReview"_s, draft);
    }
    return map;
}

QList<TranscriptLine> transcriptLines(const QList<TranscriptEntry> &entries)
{
    QList<TranscriptLine> lines;
    lines.reserve(entries.size());
    for (const TranscriptEntry &entry : entries) {
        // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5. A source
        // other than mic is reported as "system".
        lines.append({ .text = entry.text(),
            .timestamp = double(entry.timestamp().toMSecsSinceEpoch()) / 1000.0,
            .source = entry.source() == TranscriptSource::mic ? u"mic"_s : u"system"_s });
    }
    return lines;
}

QString transcriptDigest(const QList<TranscriptEntry> &entries)
{
    QVariantList lines;
    for (const TranscriptLine &line : transcriptLines(entries))
        lines.append(line.toVariant());
    return hash(SortedJson::encode(lines));
}

// The result has 64 characters. loadInput compares it as plain text, so an expected digest in
// upper case does not match.
QString hash(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray encodeStatus(
    const Receipt &receipt, const QString &requestID, const std::optional<Evidence> &evidence, double appliedAt)
{
    QVariantMap envelope { { u"requestID"_s, requestID }, { u"appliedAt"_s, appliedAt },
        { u"replay"_s, receipt.toVariant() } };
    if (evidence)
        envelope.insert(u"evidence"_s, evidence->toVariant());
    return SortedJson::encode(envelope, SortedJson::Style::pretty);
}

std::variant<Input, Failure> loadInput(const QString &path, const QString &root, const QString &expectedSHA256)
{
    if (path.isEmpty() || !LiveTestHooks::isOwnerOnlyArtifactRoot(root, ::getuid()))
        return Failure::invalidInput;
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    // cleanPath works on the text alone and follows no links; a relative path starts at the
    // current directory.
    const QString standardized = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString name = QFileInfo(standardized).fileName();
    // The endings are tested on the raw path because cleaning removes them: "/r/a/." would become
    // "/r/a". The parent must resolve to the root itself, so a file in a subdirectory is refused.
    if (resolvedRoot.isEmpty() || name.isEmpty() || name == "."_L1 || name == ".."_L1 || path.endsWith("/."_L1)
        || path.endsWith("/.."_L1) || QFileInfo(QFileInfo(standardized).path()).canonicalFilePath() != resolvedRoot)
        return Failure::invalidInput;

    // The resolved path does not end in a link, so O_NOFOLLOW fails here if one has since taken
    // its place.
    const Descriptor directory(
        ::open(QFile::encodeName(resolvedRoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    // fstat describes the directory actually held open, whatever its name points to by now.
    if (directory.fd < 0 || ::fstat(directory.fd, &status) != 0 || !privateToUs(status))
        return Failure::invalidInput;
    // Opening relative to the held directory keeps the lookup inside the one just checked.
    // O_NONBLOCK stops a FIFO from blocking the open until a writer appears; S_ISREG then refuses
    // it.
    const Descriptor file(
        ::openat(directory.fd, QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // `status` now describes the file, and its size is used again after reading. A link count of 1
    // rules out a second name for the same file elsewhere.
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || !privateToUs(status)
        || status.st_nlink != 1 || status.st_size < 1 || status.st_size > largestFile)
        return Failure::invalidInput;

    QByteArray bytes;
    char block[readBlock];
    for (;;) {
        const ssize_t read = ::read(file.fd, block, sizeof block);
        // The total is tested before appending, so a file that grows after fstat cannot push the
        // buffer past the limit.
        if (read < 0 || bytes.size() + read > largestFile)
            return Failure::invalidInput;
        if (read == 0)
            break;
        bytes.append(block, read);
    }
    // Catches a file that grew or shrank between fstat and the end of reading.
    if (bytes.size() != status.st_size)
        return Failure::invalidInput;
    // The digest covers the whole file, headers included, and is compared before any parsing.
    const QString digest = hash(bytes);
    if (digest != expectedSHA256)
        return Failure::invalidInput;
    std::variant<QList<qint16>, Failure> samples = decodeWAV(bytes);
    if (const Failure *failure = std::get_if<Failure>(&samples))
        return *failure;
    return Input { .samples = std::move(std::get<QList<qint16>>(samples)), .bytes = bytes.size(), .sha256 = digest };
}

// Walks the chunks in whatever order they come and copies the samples only once the whole layout
// has passed. The smallest accepted file has 46 bytes: 12 of RIFF header, 24 of "fmt ", 8 of data
// header and one sample.
std::variant<QList<qint16>, Failure> decodeWAV(const QByteArray &data)
{
    const qsizetype size = data.size();
    // The RIFF size leaves out its own first 8 bytes, so a 46-byte file must state 38. Widening to
    // 64 bits first keeps the addition from wrapping.
    if (size < 44 || size > largestFile || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE"
        || qint64(littleEndian32(data, 4)) + 8 != size)
        return Failure::unsupportedAudio;
    qsizetype at = 12;
    std::optional<std::pair<qsizetype, qsizetype>> samples; // offset and length of the data chunk
    bool formatSeen = false;
    while (size - at >= 8) {
        const QByteArray id = data.mid(at, 4);
        const qint64 length = littleEndian32(data, at + 4);
        const qsizetype body = at + 8;
        // Comparing with what remains guarantees that the chunk body lies inside the data, which
        // the reads below rely on.
        if (length > size - body)
            return Failure::unsupportedAudio;
        if (id == "fmt ") {
            // Requires format 1 (PCM), one channel, 16000 samples and 32000 bytes a second, 2
            // bytes a frame and 16 bits a sample. The length test comes before the reads that
            // reach body + 15; a longer chunk is accepted and its extra bytes ignored.
            if (formatSeen || length < 16 || littleEndian16(data, body) != 1 || littleEndian16(data, body + 2) != 1
                || littleEndian32(data, body + 4) != 16000 || littleEndian32(data, body + 8) != 32000
                || littleEndian16(data, body + 12) != 2 || littleEndian16(data, body + 14) != 16)
                return Failure::unsupportedAudio;
            formatSeen = true;
        } else if (id == "data") {
            if (samples || length == 0 || length % 2 != 0)
                return Failure::unsupportedAudio;
            samples = std::pair(body, qsizetype(length));
        }
        // RIFF pads an odd chunk with one byte that its length leaves out: a length of 5 advances
        // 8 + 5 + 1 = 14 bytes. Chunks with other ids are skipped by this step.
        at = body + qsizetype(length) + qsizetype(length % 2);
    }
    // `at` differs from the size when stray bytes follow the last chunk or when its padding byte
    // is absent.
    if (!formatSeen || !samples || at != size || samples->second > largestDataChunk)
        return Failure::unsupportedAudio;
    QList<qint16> decoded(samples->second / 2);
    // The cast restores the sign: the bytes FF FF become -1.
    for (qsizetype i = 0; i < decoded.size(); ++i)
        decoded[i] = qint16(littleEndian16(data, samples->first + 2 * i));
    return decoded;
}

} // namespace velmora::SyntheticCallReplayService
