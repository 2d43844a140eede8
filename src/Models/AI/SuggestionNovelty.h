#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// Whether a blind-spot card says anything the call has not: a title that only restates a line
// of the transcript, or repeats a question somebody already asked, is no news. Pure.
namespace SuggestionNovelty {

// The non-empty lines of `text` without their "[source]" and clock-time prefixes.
QStringList comparableLines(const QString &text);
// The questions asked in the transcript's lines, each of at least nine characters before its "?".
QStringList askedQuestions(const QString &transcript);
// One line holds at least 80% of the title's significant words (of which there are at least 3).
bool restatesTranscript(const QString &title, const QString &transcript);
// An asked question shares at least 70% of the title's or its own significant words.
bool repeatsAskedQuestion(const QString &title, const QString &transcript);
// The cards that do neither, in order; all of them against a blank transcript.
QList<Suggestion> novel(const QList<Suggestion> &cards, const QString &transcript);

// The significant words of a transcript's comparable lines and of its asked questions, which a
// caller may gather line by line and keep between batches.
struct TranscriptWords
{
    QList<QSet<QString>> lines;
    QList<QSet<QString>> questions;
};
TranscriptWords transcriptWords(const QString &transcript);
// novel() over words gathered beforehand; an empty set of lines restates nothing.
QList<Suggestion> novel(const QList<Suggestion> &cards, const TranscriptWords &words);

} // namespace SuggestionNovelty

} // namespace velmora
