#pragma once

// Rules over transcript lines that read no store state: the artefact filter of one line, the
// prompt format, the cloud stream's labels and notices, and what the far side's separation needs.

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct FarSideSeparation;
class TranscriptEntry;

namespace appstate {

// The line without inline artefacts; none when nothing is left, or when it is only a stock
// hallucination (or a stock English segment in a call known not to be English).
std::optional<TranscriptEntry> artifactStripped(const TranscriptEntry &entry, std::optional<bool> callIsEnglish);
// Lines in the prompt format: "[HH:mm:ss][role]" + (" speaker:") + " " + text, one a line.
QString formatEntriesForPrompt(const QList<TranscriptEntry> &entries);
// A stream's speaker number as a label: 0 "Speaker A" ... 25 and above "Speaker Z".
std::optional<QString> streamSpeakerLabel(std::optional<int> index);
// Text from the stream service as the app shows it: control characters out, white space runs
// made one space, at most 200 characters.
QString cloudNoticeText(const QString &message);
// Whether the far side of a finished call was told apart: the classification over its inputs,
// first match wins.
FarSideSeparation farSideSeparation(const QList<TranscriptEntry> &transcript, bool canDiarize, bool hasDiarizationRoute,
    bool llmViaBackend, bool signedIn);
// Speaker labelling's help text: what it does and where the retained far-side audio goes
// (`destination`); with `firefliesPending`, first that the note-taking service merges its own.
QString diarizationHelp(const QString &destination, bool firefliesPending);

} // namespace appstate

} // namespace velmora
