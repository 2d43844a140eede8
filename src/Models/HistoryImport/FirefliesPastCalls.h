#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace velmora {

class TranscriptEntry;
struct SavedSession;

// Past meetings of the meeting-notes service: the utterance every transcript import is made of,
// and the test the transcript readers apply to a would-be speaker name.
struct FirefliesPastCalls
{
    struct Utterance
    {
        std::optional<QString> speaker {};
        QString text {};
        double offsetSeconds = 0; // from the start of the meeting

        bool operator==(const Utterance &) const = default;
    };

    // One to three words split at spaces, at most 40 characters in all, each word beginning with
    // an upper-case letter or a number character.
    static bool looksLikeSpeakerName(QStringView name);

    // One meeting a note-taking source lists.
    struct MeetingSummary
    {
        QString id {}; // the source's own id; never empty
        QString title {}; // trimmed; may be empty
        std::optional<QDateTime> date {};
        QStringList participants {}; // each trimmed and non-empty
        std::optional<double> durationSeconds {};

        bool operator==(const MeetingSummary &) const = default;
    };

    // One line per utterance, in order, from the far side, stamped at the start plus its offset.
    static QList<TranscriptEntry> transcriptEntries(const QList<Utterance> &utterances, const QDateTime &startedAt);
    // A new call of a listed meeting (no owner, no origin): its lines and its import digest.
    static SavedSession session(const MeetingSummary &meeting, const QList<Utterance> &utterances, const QString &goal,
        const QDateTime &importedAt);
    // The saved call of the same meeting: within two hours and with a similar title, the nearest.
    static std::optional<SavedSession> existingMatch(
        const MeetingSummary &meeting, const QList<SavedSession> &sessions);
    // Whether a merge takes the imported lines instead of the saved ones: they carry clearly more.
    static bool replacesTranscript(const QList<Utterance> &imported, const QList<TranscriptEntry> &saved);
    // `into` with the imported transcript when that carries clearly more, and a merge line on top
    // of its digest.
    static SavedSession merging(
        const SavedSession &imported, const SavedSession &into, const QDateTime &importedAt, const QString &sourceName);
    // "Imported from <source> · <speakers> · <n> lines[ · <m> min]".
    static QString importDigest(const QString &sourceName, const QStringList &speakers, qsizetype lineCount,
        std::optional<double> durationSeconds);

    // Meetings of a connector's listing (JSON, possibly inside prose): dated ones newest first, then
    // the others by title.
    static QList<MeetingSummary> parseMeetingList(const QString &text);
    // A point in time from a loosely typed value: an internet date-time text, or seconds since 1970
    // as a number or a numeric text (above 10^10 read as milliseconds). None for anything else,
    // and for a number far outside any calendar.
    static std::optional<QDateTime> pointInTime(const QJsonValue &value);
    // The utterances of a connector's transcript: its JSON rows, else its plain lines.
    static QList<Utterance> parseUtterances(const QString &text);
};

} // namespace velmora
