#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Starter prompts for a saved or imported call that has no answers yet: built-in quick prompts,
// each with a line of evidence counted from the transcript ("3 promises made out loud").
namespace ImportedCallStarters {

struct Starter
{
    QString promptID;
    QString title;
    QString reason;

    bool operator==(const Starter &) const = default;
};

// Counts over the transcript's non-empty lines; each rises at most once per line.
struct Signals
{
    int questionLines = 0;
    int commitmentLines = 0;
    int decisionLines = 0;
    int disagreementLines = 0;
    int figureLines = 0;
    int riskLines = 0;
    int lineCount = 0;

    bool operator==(const Signals &) const = default;
};

struct Candidate
{
    QString promptID;
    double baseWeight;
};
const QList<Candidate> &candidates();

const QStringList &commitmentMarkers();
const QStringList &decisionMarkers();
const QStringList &disagreementMarkers();
const QStringList &riskMarkers();
const QStringList &figureMarkers();

// Best first, at most `limit`; none once the feed has an answer or for a transcript under 400
// characters.
QList<Starter> starters(const QString &transcript, bool hasDialog, int limit);
Signals signals(const QString &transcript);

struct Evidence
{
    std::optional<QString> reason;
    double weight = 0;
};
Evidence evidence(const QString &promptID, const Signals &signals);

} // namespace ImportedCallStarters

} // namespace velmora
