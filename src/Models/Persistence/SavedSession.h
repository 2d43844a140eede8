#pragma once

#include "Models/AIExchange.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/EngineTransitionRecord.h"
#include "Models/FactClaim.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/HistoryImport/ImportedCallOrigin.h"
#include "Models/Persistence/PendingTranscript.h"
#include "Models/PromptActivitySnapshot.h"
#include "Models/RecordingContext.h"
#include "Models/SavedDecision.h"
#include "Models/SavedFollowUp.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velmora {

// One call as it is kept after (or while) it is recorded or imported: the only saved-call format.
// The JSON keys are the field names; the file carries no version, its keys are the format. Built
// with all fields in declaration order; a change to a saved call is a new record with the same id.
struct SavedSession
{
    QUuid id {};
    QString title {}; // may be blank: the list derives one
    QDateTime startedAt {};
    QDateTime savedAt {};
    QString goal {};
    // "account:<scope>", "local-device" or "unresolved-account-scope"; absent on recovery copies,
    // which belong to nobody.
    std::optional<QString> ownerAccountID {};
    std::optional<RecordingContextSelection> recordingContext {};
    QList<TranscriptEntry> entries {};
    std::optional<TranscriptionEngine> transcriptionEngine {};
    QString aiResponse {}; // the last answer; empty when there was none
    std::optional<QString> aiResponsePrompt {};
    std::optional<QString> aiResponseExportTitle {};
    std::optional<PromptActivitySnapshot> aiResponseActivity {};
    std::optional<QList<AIExchange>> aiHistory {};
    std::optional<QList<ImportedContextFile>> contextFiles {};
    std::optional<QString> contextNotes {};
    std::optional<QByteArray> notesRTF {}; // Base64 text in JSON
    std::optional<QList<Suggestion>> suggestions {};
    std::optional<CallAnalysisProfile> analysisProfile {};
    QString digest {};
    std::optional<QList<FactClaim>> factClaims {};
    std::optional<QString> rhetoricNote {};
    std::optional<QString> facilitationNote {};
    std::optional<SavedFollowUp> followUp {};
    std::optional<QStringList> openQuestions {};
    std::optional<QList<SavedDecision>> decisions {};
    std::optional<QList<EngineTransitionRecord>> engineTransitions {};
    std::optional<ImportedCallOrigin> importOrigin {};
    // Polished text by the line's id as UUID text. Any key read is kept; polishedLinesByEntryID()
    // filters.
    std::optional<QMap<QString, QString>> polishedLines {};
    // Why some or all of its words are still to be made from audio kept beside it; none once they
    // are all there.
    std::optional<PendingTranscript> pendingTranscript {};

    // Equal only when every field is; lists identify a record by `id`.
    bool operator==(const SavedSession &) const = default;

    // The `polishedLines` field for these polished texts: none for an empty map, otherwise keyed
    // by upper-case UUID text.
    static std::optional<QMap<QString, QString>> polishedLinesFrom(const QHash<QUuid, QString> &byEntryID);
    // The polished texts by line id; keys that are not UUID text are dropped, either case parses.
    QHash<QUuid, QString> polishedLinesByEntryID() const;

    // The texts of the saved-calls list (defined with PastCallPreview). The title: the trimmed
    // title; else one derived from the digest or the transcript, clipped to 64 characters; else
    // the start time.
    QString displayTitle() const;
    // No title set, and one could be derived from the call.
    bool hasDerivedTitle() const;
    // No title set and none derived: displayTitle() is the start time.
    bool titleIsTimestamp() const;
    // Start time (unless it is the title), duration, line count and import source, joined by " · ".
    QString rowMetaLine() const;
    // The call's length in whole seconds, never negative: save time less start time for a recorded
    // call; for an imported one the length its source gave (rounded, halves away from zero) or,
    // without one, first to last transcript line.
    qint64 durationSeconds() const;

    // Required fields are always written (also when empty); an absent optional writes no key.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    // Strict: the eight required keys must hold values of their type; an optional key may be
    // missing or null but fails the record when it holds a wrong value. Nothing is defaulted.
    static SavedSession fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    // The document of a saved-call file: one line, keys sorted, ISO 8601 dates in whole seconds.
    QByteArray encoded() const;
    // Reads a saved-call file's bytes; throws DecodingError.
    static SavedSession decoded(const QByteArray &bytes);
};

// What the saved-calls list shows of a transcript, kept instead of its lines.
struct TranscriptOutline
{
    qsizetype lineCount = 0;
    std::optional<double> duration {}; // as PastCallPreview::duration
    std::optional<QString> firstSubstantiveLine {}; // as PastCallPreview::firstSubstantiveLine

    bool operator==(const TranscriptOutline &) const = default;

    static TranscriptOutline of(const QList<TranscriptEntry> &entries);
};

// A saved call as a listing keeps it: every field but the transcript (`session.entries` is
// empty) and the outline of its lines, so a long history is listed without holding every line.
// The whole call is read from its file when it is opened.
struct SavedSessionSummary
{
    SavedSession session {};
    TranscriptOutline transcript {};

    bool operator==(const SavedSessionSummary &) const = default;

    // As SavedSession's list texts of the whole call.
    QString displayTitle() const;
    bool hasDerivedTitle() const;
    bool titleIsTimestamp() const;
    QString rowMetaLine() const;

    // The summary of a whole call.
    static SavedSessionSummary of(const SavedSession &session);
    // Reads a saved-call file's bytes as SavedSession::decoded does, except that of the lines only
    // the ones the outline needs are decoded; the others are checked when the call is opened.
    // Throws DecodingError.
    static SavedSessionSummary decoded(const QByteArray &bytes);
};

} // namespace velmora
