// Transcript line admission: the one gate through which every live line reaches `transcript`.

#include "ChunkRoad.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/Glossary.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/SpeechQualityMonitor.h"
#include "Transcription/TranscriptArtifacts.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Reaches back from a new line's start only. At 10:00:20 the checks look at lines starting from
// 10:00:06 on, and lines that start later than the new one are included too.
constexpr double duplicateWindowSeconds = 14;
constexpr qsizetype duplicateWindowLines = 40;
constexpr qsizetype languageSampleLines = 12;
// Compared with a strict greater-than, so a rate of exactly 0.4 is not poor, and a missing rate is
// not poor either.
constexpr double poorSpeechRejectRate = 0.4;
// Decides only whether a kept line is logged as a near miss, never whether a line is dropped.
constexpr double nearMissScore = 0.57;
// Printed in the near-miss message and nowhere else; changing it does not change what the
// deduplicator drops.
constexpr double nearMissReportedThreshold = 0.72;
// A line that arrives exactly 3000 ms after Stop is still taken; at 3001 ms it is dropped.
constexpr qint64 lateCloudLineMilliseconds = 3000;
constexpr qsizetype maximumSpeakerCharacters = 64;

QString admissionGlossaryRaw(const UserDefaults &defaults)
{
    return defaults.string(u"transcription.glossary"_s).value_or(QString());
}

// A speaker label from the stream is outside text: one plain line, capped; blank is none.
std::optional<QString> untrustedSpeaker(const std::optional<QString> &speaker)
{
    if (!speaker)
        return std::nullopt;
    QString line;
    // Control and format characters turn into spaces instead of vanishing, so the words they
    // separated stay apart. simplified() then folds the runs: "Speaker", a line break, a tab and
    // "2" become "Speaker 2".
    for (const QChar c : *speaker)
        line += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) ? QChar(u' ') : c;
    line = line.simplified();
    if (line.isEmpty())
        return std::nullopt;
    // Cut after the folding, so runs of blanks do not use up the 64 characters.
    return text::prefixCharacters(line, maximumSpeakerCharacters);
}

// A line lasts one live chunk when it does not say when it ended.
double lineSeconds()
{
    return Config::transcriptionChunkSeconds();
}

// How far back a line's echo checks look: a system line that started this long before a
// microphone line has sounded out, echo included, before that line began.
QDateTime echoLookBack(const QDateTime &at)
{
    // One more second is added on top of the line length and the two echo allowances. With a
    // 10-second chunk the look-back is 11 seconds plus those allowances, cut to whole
    // milliseconds.
    return at.addMSecs(-qint64((lineSeconds() + TranscriptDeduplicator::echoLatencySeconds
                                   + TranscriptDeduplicator::echoTimingSlackSeconds + 1)
        * 1000));
}

} // namespace

// The settings of the active recording win, then the session's language. The stored preference is
// read only when the route holds neither, so the echo checks follow the call before they follow
// the preference.
QString callLanguage(const TranscriptionRoute &route, const UserDefaults &defaults)
{
    if (route.activeRecordingSettings())
        return route.activeRecordingSettings()->language;
    if (route.activeSessionLanguage())
        return *route.activeSessionLanguage();
    return Config::transcriptionLanguage(defaults);
}

// Needs a transcript sorted by start time, because the cut is found by binary search;
// insertAdmittedTranscriptEntry keeps that order. With lines at :00, :05, :10 and :15 and `since`
// at :10, the offset is 2 and two lines come back. When no line is that recent, the offset equals
// the transcript size and the list is empty. Add the offset to an index in `lines` to get the
// transcript row.
TranscriptTail transcriptTail(const QList<TranscriptEntry> &transcript, const QDateTime &since)
{
    const auto first = std::partition_point(
        transcript.cbegin(), transcript.cend(), [&](const TranscriptEntry &line) { return line.timestamp() < since; });
    const qsizetype offset = first - transcript.cbegin();
    return { offset, transcript.mid(offset) };
}

// Handles the echo that was admitted before the system line it came from; withoutRepeatedWords
// handles a microphone line that arrives after it. Returns true when at least one earlier line was
// removed or trimmed.
bool ChunkRoad::removeMicEcho(const TranscriptEntry &entry)
{
    // A system line can only have been echoed by microphone lines of its own time.
    const TranscriptTail tail = transcriptTail(m_context.transcript.value(), echoLookBack(entry.timestamp()));
    const QList<TranscriptDeduplicator::MicEcho> echoes = TranscriptDeduplicator::micLinesEchoing(
        entry, tail.lines, microphoneHearsFarSide(), lineSeconds(), callLanguage(m_context.route, m_context.defaults));
    // Newest first, so removing a row leaves the rows still to edit where they were.
    for (const TranscriptDeduplicator::MicEcho &echo : echoes) {
        // Points into the tail, a list of its own, so the id can still be read after the row has
        // left the transcript.
        const TranscriptEntry &mic = tail.lines[echo.index];
        if (echo.kept.isEmpty()) {
            m_context.removeLine(tail.offset + echo.index);
            m_context.polish.dropRewrite(mic.id());
            continue;
        }
        // The user's own words around the echo stay, in the line's place; its rewrite was of the
        // old text.
        replaceLineForPolish(tail.offset + echo.index, mic.replacingText(echo.kept));
    }
    return !echoes.isEmpty();
}

// Trims from the old end: with 55 lines in the time window, the oldest 15 go and the newest 40
// stay. This bounds the comparisons per line in dense talk.
QList<TranscriptEntry> ChunkRoad::duplicateWindow(const QDateTime &at) const
{
    QList<TranscriptEntry> window
        = transcriptTail(m_context.transcript.value(), at.addMSecs(-qint64(duplicateWindowSeconds * 1000))).lines;
    if (window.size() > duplicateWindowLines)
        window = window.mid(window.size() - duplicateWindowLines);
    return window;
}

// Leaves the transcript alone and only shortens the new line. An empty result means the microphone
// line was nothing but echo. The repeated-opening check runs on the text left after the echo was
// cut, since that is the text that would be stored. With deduplication switched off the line
// passes unchanged.
std::optional<TranscriptEntry> ChunkRoad::withoutRepeatedWords(const TranscriptEntry &entry) const
{
    if (!Config::transcriptDeduplicationEnabled(m_context.defaults))
        return entry;
    TranscriptEntry result = entry;
    if (entry.source() == TranscriptSource::mic && microphoneHearsFarSide()) {
        const QDateTime end = entry.endTimestamp().value_or(entry.timestamp().addMSecs(qint64(lineSeconds() * 1000)));
        const QString kept = TranscriptDeduplicator::removingCumulativeCrossTrackEcho(entry.text(), entry.source(),
            transcriptTail(m_context.transcript.value(), echoLookBack(entry.timestamp())).lines, entry.timestamp(), end,
            true, lineSeconds(), callLanguage(m_context.route, m_context.defaults));
        if (kept.isEmpty())
            return std::nullopt;
        if (kept != entry.text())
            result = entry.replacingText(kept);
    }
    // The words a recent line of the track ended with, heard again at the start of this one.
    if (const auto rest = TranscriptDeduplicator::afterRepeatedOpening(
            result, duplicateWindow(result.timestamp()), duplicateWindowSeconds))
        result = result.replacingText(*rest);
    return result;
}

// Weighs the call's language setting together with the newest lines. The answer can stay
// undecided, and artifactStripped then keeps stock English phrases.
std::optional<bool> ChunkRoad::callIsEnglishForArtifacts() const
{
    const QString pinned = callLanguage(m_context.route, m_context.defaults);
    const QList<TranscriptEntry> lines = m_context.transcript.value();
    QStringList recent;
    // The lower bound of zero covers a young transcript: 30 lines give rows 18 to 29, 5 lines give
    // rows 0 to 4.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - languageSampleLines); i < lines.size(); ++i)
        recent.append(lines[i].text());
    return TranscriptArtifacts::callIsEnglish(pinned, recent);
}

// Inline artifacts are cut first and the whole-line tests run on what is left, so a hallucinated
// line is also caught when it came wrapped in an inline artifact. An empty result means that
// nothing worth keeping remains.
std::optional<TranscriptEntry> artifactStripped(const TranscriptEntry &entry, std::optional<bool> callIsEnglish)
{
    QString cleaned = TranscriptArtifacts::cleanInline(entry.text());
    if (TranscriptArtifacts::isStandaloneHallucination(cleaned))
        cleaned.clear();
    // Only a definite "not English" clears the line; an undecided language does not compare equal
    // to false.
    if (callIsEnglish == false && TranscriptArtifacts::isStockEnglishSegment(cleaned))
        cleaned.clear();
    if (cleaned.isEmpty())
        return std::nullopt;
    if (cleaned == entry.text())
        return entry;
    return entry.replacingText(cleaned);
}

// Also returns true for a noise artifact, not just for a repeat, so a caller must not take true to
// mean that a similar line exists. As a side effect it refreshes the recording's poor-speech flag,
// except when it returns early for noise or because deduplication is off.
bool ChunkRoad::isDuplicateTranscriptLine(const TranscriptEntry &entry)
{
    if (!Config::transcriptDeduplicationEnabled(m_context.defaults))
        return false;
    if (TranscriptDeduplicator::isNoiseArtifact(entry, Glossary::terms(admissionGlossaryRaw(m_context.defaults)))) {
        qCDebug(Log::transcribe, "dropped noise artifact (%s)", qUtf8Printable(trackName(entry.source())));
        return true;
    }
    const QList<TranscriptEntry> window = duplicateWindow(entry.timestamp());

    const std::optional<double> rejectRate = SpeechQualityMonitor::shared().rejectRate();
    m_context.recording.setSpeechQualityIsPoor(rejectRate && *rejectRate > poorSpeechRejectRate);

    if (TranscriptDeduplicator::isDuplicate(entry, window, duplicateWindowSeconds, microphoneHearsFarSide(),
            lineSeconds(), callLanguage(m_context.route, m_context.defaults))) {
        qCDebug(Log::transcribe, "dropped duplicate transcript line (%s)", qUtf8Printable(trackName(entry.source())));
        return true;
    }
    if (const auto closest = TranscriptDeduplicator::closestScore(entry, window, duplicateWindowSeconds);
        closest && closest->first >= nearMissScore)
        qCInfo(Log::transcribe, "dedup near-miss %s vs threshold %s — kept",
            qUtf8Printable(QString::asprintf("%.2f", closest->first)),
            qUtf8Printable(QString::asprintf("%.2f", nearMissReportedThreshold)));
    return false;
}

// Runs after isDuplicateTranscriptLine has said true. That answer also covers noise, so noise is
// ruled out again here; otherwise it could overwrite real words. False tells the caller to drop
// the new line.
bool ChunkRoad::replaceSupersededLine(const TranscriptEntry &entry)
{
    if (!Config::transcriptDeduplicationEnabled(m_context.defaults)
        || TranscriptDeduplicator::isNoiseArtifact(entry, Glossary::terms(admissionGlossaryRaw(m_context.defaults))))
        return false;
    const QDateTime since = entry.timestamp().addMSecs(-qint64(duplicateWindowSeconds * 1000));
    TranscriptTail tail = transcriptTail(m_context.transcript.value(), since);
    if (tail.lines.size() > duplicateWindowLines) {
        // The offset moves by as many lines as are cut, and must be worked out before the list
        // shrinks. Offset 100 with 55 lines becomes offset 115 with 40, so index 3 still names row
        // 118.
        tail.offset += tail.lines.size() - duplicateWindowLines;
        tail.lines = tail.lines.mid(tail.lines.size() - duplicateWindowLines);
    }
    const auto index = TranscriptDeduplicator::supersededIndex(entry, tail.lines, duplicateWindowSeconds);
    if (!index)
        return false;
    // The shorter line keeps its place, id and start; its rewrite was of the old text.
    const TranscriptEntry &shorter = tail.lines[*index];
    // Sample positions can be compared only within one recording, so without two ranges of the
    // same recording the merged line has none. Ranges 1000 to 5000 and 4000 to 9000 join into 1000
    // to 9000.
    std::optional<LocalAudioSampleRange> range;
    if (shorter.localAudioRange() && entry.localAudioRange()
        && shorter.localAudioRange()->recordingID == entry.localAudioRange()->recordingID)
        range = LocalAudioSampleRange { shorter.localAudioRange()->recordingID,
            std::min(shorter.localAudioRange()->startSample, entry.localAudioRange()->startSample),
            std::max(shorter.localAudioRange()->endSample, entry.localAudioRange()->endSample) };
    // Text, quality marker and end come from the new line; speaker and engine stay with the old
    // one. Keeping the old start means the row need not move to keep the transcript sorted. If the
    // new line has no end, its start serves as the end.
    const TranscriptEntry longer(shorter.id(), shorter.source(), entry.text(), shorter.timestamp(), shorter.speaker(),
        shorter.transcriptionEngine(), entry.qualityMarker(), std::nullopt,
        entry.endTimestamp().value_or(entry.timestamp()), range);
    replaceLineForPolish(tail.offset + *index, longer);
    qCDebug(Log::transcribe, "replaced a shorter transcript line with the line that carries it on (%s)",
        qUtf8Printable(trackName(entry.source())));
    return true;
}

void ChunkRoad::insertAdmittedTranscriptEntry(const TranscriptEntry &entry)
{
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    // Before the first later line: equal timestamps keep their admission order. Searched from the
    // end, where live lines land, so a long call admits in constant time per line.
    qsizetype at = lines.size();
    // With lines at :05, :10 and :10, a new line at :10 goes to row 3 and one at :07 to row 1.
    while (at > 0 && lines[at - 1].timestamp() > entry.timestamp())
        --at;
    m_context.insertLine(at, entry);
    m_context.polish.enqueue(entry);
    m_context.observePinnedLanguage(entry);
}

// Each step works on the previous step's result: glossary terms, artifacts, repeated words, then
// the checks against earlier lines. True means that the line was inserted or took over a shorter
// one.
bool ChunkRoad::admitTranscriptEntry(const TranscriptEntry &entry)
{
    const TranscriptEntry restored = GlossaryRestore::liveRestored(entry, admissionGlossaryRaw(m_context.defaults));
    const std::optional<TranscriptEntry> cleaned = artifactStripped(restored, callIsEnglishForArtifacts());
    if (!cleaned) {
        qCInfo(Log::transcribe, "dropped a non-speech artifact line at admission");
        return false;
    }
    const std::optional<TranscriptEntry> stripped = withoutRepeatedWords(*cleaned);
    if (!stripped) {
        qCDebug(Log::transcribe, "dropped a microphone line that only echoed the far side");
        return false;
    }
    // Must come before the duplicate check. Otherwise a system line could be dropped as a repeat
    // of its own echo, leaving the microphone's copy in the transcript.
    if (Config::transcriptDeduplicationEnabled(m_context.defaults) && removeMicEcho(*stripped))
        qCDebug(Log::transcribe, "replaced earlier microphone echo with cleaner system transcript");
    if (isDuplicateTranscriptLine(*stripped)) {
        if (!replaceSupersededLine(*stripped))
            return false;
    } else {
        insertAdmittedTranscriptEntry(*stripped);
    }
    m_context.flushBlindSpotPen();
    return true;
}

// `shown` is the text the caller last saw on the line. If the row is gone or now reads
// differently, the newer state wins and nothing changes. The echo and duplicate checks are not
// run, since the line already has its place.
bool ChunkRoad::replaceHeardAloneLine(const QUuid &line, const QString &shown, const QString &text)
{
    const qsizetype row = lineRow(line);
    if (row < 0 || m_context.transcript.value()[row].text() != shown)
        return false;
    const TranscriptEntry restored = GlossaryRestore::liveRestored(
        m_context.transcript.value()[row].replacingText(text), admissionGlossaryRaw(m_context.defaults));
    const std::optional<TranscriptEntry> cleaned = artifactStripped(restored, callIsEnglishForArtifacts());
    if (!cleaned)
        return false;
    replaceLineForPolish(row, *cleaned);
    return true;
}

void ChunkRoad::replaceLineForPolish(qsizetype row, const TranscriptEntry &entry)
{
    m_context.replaceLine(row, entry);
    // Its rewrite was of the old text.
    m_context.polish.dropRewrite(entry.id());
    // Queued only after the old rewrite is dropped; in the other order the drop could hit the
    // request just made for the same id.
    m_context.polish.enqueue(entry);
}

// Puts the timed pieces in place of their summary line when the two match word for word. The
// checks run once on the summary, and the pieces go in as they are, which holds only because
// cleaning left the summary's text unchanged.
bool ChunkRoad::admitTimedTranscriptEntries(const QList<TranscriptEntry> &entries, const TranscriptEntry &summary)
{
    const TranscriptEntry restored = GlossaryRestore::liveRestored(summary, admissionGlossaryRaw(m_context.defaults));
    const std::optional<TranscriptEntry> cleaned = artifactStripped(restored, callIsEnglishForArtifacts());
    const std::optional<TranscriptEntry> stripped = cleaned ? withoutRepeatedWords(*cleaned) : std::nullopt;
    if (!stripped)
        return false;
    bool split = stripped->text() == summary.text() && !entries.isEmpty();
    QStringList texts;
    for (const TranscriptEntry &entry : entries) {
        split = split && entry.source() == summary.source();
        texts.append(entry.text());
    }
    // The pieces must join with single spaces into the exact summary: "hello" and "there" match
    // "hello there", but "hello" and " there" give two spaces and do not. On a mismatch the
    // untouched summary goes through the normal gate as one line.
    if (!split || texts.join(u' ') != summary.text())
        return admitTranscriptEntry(summary);

    if (Config::transcriptDeduplicationEnabled(m_context.defaults))
        removeMicEcho(*stripped);
    // The batch is judged as a whole. If it carries on a shorter line, the summary's text replaces
    // that line and no piece is inserted.
    if (isDuplicateTranscriptLine(*stripped)) {
        if (!replaceSupersededLine(*stripped))
            return false;
        m_context.flushBlindSpotPen();
        return true;
    }
    for (const TranscriptEntry &entry : entries)
        insertAdmittedTranscriptEntry(entry);
    // Once for the batch: the held questions see all of its lines together.
    m_context.flushBlindSpotPen();
    return true;
}

// A streamed line brings no end time, so the echo check assumes it lasts one chunk from `at`. A
// line that is all echo ends here, before the stop time is looked at.
void ChunkRoad::ingestStreamedLine(const QString &lineText, TranscriptSource source,
    const std::optional<QString> &speaker, std::optional<TranscriptionEngine> transcriptionEngine, const QDateTime &at)
{
    // The stream's microphone track hears the far side exactly when the on-device one would.
    const QString cleaned = text::trimmed(TranscriptDeduplicator::removingCumulativeCrossTrackEcho(lineText, source,
        transcriptTail(m_context.transcript.value(), echoLookBack(at)).lines, at,
        at.addMSecs(qint64(lineSeconds() * 1000)), microphoneHearsFarSide(), lineSeconds(),
        callLanguage(m_context.route, m_context.defaults)));
    if (cleaned.isEmpty())
        return;
    const RecordingStatus::Kind state = m_context.recording.status().value().kind;
    // Only a stop of this recording ends its capture: a stop time left from an earlier call (the
    // next one is starting or paused) must not drop the new call's lines.
    const bool stopBelongsToThisRecording = m_context.recording.stoppedAt()
        && (!m_context.recording.startedAt() || *m_context.recording.stoppedAt() >= *m_context.recording.startedAt());
    // With Stop at 10:00:00, a line arriving at 10:00:02 still belongs to the call, while one
    // arriving at 10:00:04 is dropped. While the status is recording, the stop time is not
    // consulted.
    if (state != RecordingStatus::recording && stopBelongsToThisRecording) {
        const qint64 sinceStop = m_context.recording.stoppedAt()->msecsTo(m_context.clock.now());
        if (sinceStop > lateCloudLineMilliseconds) {
            qCCritical(Log::transcribe, "dropped a transcript line arriving %llds after Stop — capture had ended",
                static_cast<long long>(sinceStop / 1000));
            return;
        }
    }
    // An engine named by the caller wins. The session's engine fills the gap only while the call
    // is starting, recording or stopping; in other states the line stays without one.
    std::optional<TranscriptionEngine> engine = transcriptionEngine;
    if (!engine
        && (state == RecordingStatus::recording || state == RecordingStatus::starting
            || state == RecordingStatus::stopping))
        engine = m_context.route.activeSessionEngine();
    const TranscriptEntry entry(QUuid::createUuid(), source, cleaned, at, untrustedSpeaker(speaker), engine);
    // The status is read again after admission. Once the call is no longer recording, a late line
    // is saved here.
    if (admitTranscriptEntry(entry) && m_context.recording.status().value().kind != RecordingStatus::recording)
        m_context.saveCall();
}

} // namespace velmora::appstate
