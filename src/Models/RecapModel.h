#pragma once

#include "Models/StructuredArtifact.h"
#include "Models/Transcription/TranscriptionEngine.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct QuickPrompt;

// The recap's reading of a call's structured artefact: what was decided, the summary, and the
// commitments with who owns each, when it is due, and whether it is already filed as a task.
namespace RecapModel {

struct Decision
{
    int id = 0; // its position in the summary's decision list
    QString text;
    std::optional<QString> quote; // absent when the artefact's is missing or empty
    std::optional<QString> attribution; // "speaker, timestamp", either alone, or absent

    bool operator==(const Decision &) const = default;
};

struct Commitment
{
    // A named person, or nobody yet.
    struct Owner
    {
        enum class Kind { person, unassigned };
        Kind kind = Kind::unassigned;
        QString name; // the person's name; empty when unassigned

        static Owner person(QString name) { return { Kind::person, std::move(name) }; }
        static Owner unassigned() { return {}; }
        bool operator==(const Owner &) const = default;
    };

    // A date the call stated, one the model only suggested, or none.
    struct Due
    {
        enum class Kind { stated, suggested, unset };
        Kind kind = Kind::unset;
        QString text; // empty when unset

        static Due stated(QString text) { return { Kind::stated, std::move(text) }; }
        static Due suggested(QString text) { return { Kind::suggested, std::move(text) }; }
        static Due unset() { return {}; }
        bool operator==(const Due &) const = default;
    };

    enum class Filed { tracked, notFiled };

    int id = 0; // its position among the rows it was read from
    QString what;
    Owner whose;
    Due when;
    Filed filed = Filed::notFiled;

    bool operator==(const Commitment &) const = default;
};

// The owner as drafted: blank or the "[OWNER?]" placeholder is nobody.
Commitment::Owner owner(const std::optional<QString> &text);
// The due text as drafted: blank or "[DUE?]" alone is unset; "[DUE?]" before a text is that text
// as a suggestion (its parentheses and "suggest:" dropped); anything else is stated.
Commitment::Due due(const std::optional<QString> &text);

QList<Decision> decisions(const SummaryArtifact &summary);
// The summary lines trimmed, the blank ones dropped.
QStringList summaryParagraphs(const SummaryArtifact &summary);
// A summary's actions or a task list's items, one commitment each, in their order; none without
// an artefact.
QList<Commitment> commitments(const std::optional<StructuredArtifact> &artifact);
qsizetype unfiledCount(const QList<Commitment> &commitments);

} // namespace RecapModel

// The recap's fixed wordings.
namespace RecapStyle {

// Whole minutes only: "under a minute", "42 min", "1 hr", "1 hr 30 min".
QString durationPhrase(double seconds);
// What to run when there is no artefact yet, naming the summary and task prompts.
QString emptyStateHint(const QList<QuickPrompt> &prompts);
// "title · 42 min · ended 14:05"; the title only when it is not empty. `endedAt` is shown in the
// device's time zone.
QString metaLine(const QString &title, double seconds, const QDateTime &endedAt);
// The commitments section's warning: how many have no tracker yet; none when all do.
std::optional<QString> unfiledNote(const QList<RecapModel::Commitment> &commitments);
QString ownerText(const RecapModel::Commitment::Owner &owner);
QString dueText(const RecapModel::Commitment::Due &due);

// One statement of where the call's words were handled.
struct ProvenanceLine
{
    QString icon;
    QString text;
    bool operator==(const ProvenanceLine &) const = default;
};

// Where the call's audio was transcribed, as far as its lines tell.
struct AudioRoutes
{
    bool onDevice = false; // some lines were transcribed on this computer
    QStringList services; // the cloud services that transcribed the others, by name, in first-use order
    bool operator==(const AudioRoutes &) const = default;
};

// The routes of the engines that transcribed a call's lines, in the lines' order.
AudioRoutes audioRoutes(const QList<TranscriptionEngine> &engines);

// The provenance lines: the whole-file statement when one is made, then where the audio and the
// answers went.
QList<ProvenanceLine> provenance(std::optional<bool> wholeFilePassRead, const AudioRoutes &audio);

} // namespace RecapStyle

} // namespace velmora
