#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// Blind spots the device finds in the transcript without a model: the same figure given with two
// values, and a question nobody answered. Pure.
namespace LocalBlindSpots {

// One figure found in one line.
struct FigureMention
{
    QString display; // as written, trimmed of spaces and tabs
    QString canonical; // NumbersGuard's value, so "$2m" and "2,000,000" compare equal
    QSet<QString> context; // the significant words of the up to five words before it
    QString line;

    bool operator==(const FigureMention &) const = default;
};

const QRegularExpression &numberPattern();

QStringList orderedNumbers(const QString &line);
QList<FigureMention> figures(const QString &line);
// Risk cards for money or percentages that differ where their contexts share two words or more;
// one card per pair of values and shared words.
QList<Suggestion> conflictingFigures(const QStringList &lines);
// Question cards for a question of three significant words or more that none of the six lines
// after it shares two words with; the last six lines are not judged yet.
QList<Suggestion> unansweredQuestions(const QStringList &lines);

} // namespace LocalBlindSpots

} // namespace velmora
