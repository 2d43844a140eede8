#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// Proposes glossary terms found in free text: acronyms, hyphenated technical terms, and names of
// people, companies and products. Pure; safe on any thread.
namespace GlossaryMiner {

struct Candidate
{
    QString term; // the word as found, surrounding punctuation trimmed
    QString reason; // "Acronym", "Technical term" or "Name or product"
    bool operator==(const Candidate &) const = default;
};

inline constexpr qsizetype candidateLimit = 40;

// At most 40 candidates: acronyms, then technical terms, then names, each in order of first
// occurrence; words among `existing` (any letter case) are left out.
QList<Candidate> candidates(const QString &text, const QStringList &existing);
// Each text mined on its own, first spelling of a term (case-insensitively) kept, at most 40.
QList<Candidate> candidates(const QStringList &sources, const QStringList &existing);

// The steps, exposed for their tests.
QStringList tokens(const QString &text);
bool isHyphenatedTechnical(const QString &word);
bool isAcronym(const QString &word);
bool isProperNoun(const QString &word);

} // namespace GlossaryMiner

} // namespace velmora
