#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// Loose comparison of short titles (promises, meetings, calls): word sets without the words every
// meeting title shares.
namespace OpenCommitments {

// Lower-cased, without characters other than letters, digits and white space, runs of white
// space made one blank, trimmed.
QString key(const QString &title);
const QSet<QString> &titleStopwords();
// The words of the title's key, without the stop words.
QSet<QString> titleWords(const QString &title);
// Shared words over all distinct words of both sets reach `threshold`; never with an empty set.
bool wordSetsMatch(const QSet<QString> &first, const QSet<QString> &second, double threshold);
// wordSetsMatch of the two titles' words.
bool titlesMatch(const QString &first, const QString &second, double threshold);

} // namespace OpenCommitments

} // namespace velmora
