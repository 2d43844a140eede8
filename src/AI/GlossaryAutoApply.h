#pragma once

#include "Models/Integrations/ConnectedGlossarySuggestion.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// Picks the glossary suggestions that may be added without asking and merges them into the raw
// glossary text. Pure; safe on any thread.
namespace GlossaryAutoApply {

inline constexpr qsizetype termLimit = 25;

// Up to 25 terms, in suggestion order: plausible, not already in the glossary (compared by key)
// and not rejected. A "," or ";" or line break inside a term would split it in the glossary text,
// so each becomes a space.
QStringList termsToAdd(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QString &existing, const QSet<QString> &rejectedKeys);
// The glossary text with the terms appended after ", "; `existing` unchanged when there are none.
QString merge(const QString &existing, const QStringList &adding);

// The steps, exposed for their tests.
// Case- and diacritic-folded, trimmed, whitespace runs as one space.
QString termKey(const QString &term);
// 2 to 60 characters and at most 5 words, once trimmed.
bool isPlausibleTerm(const QString &term);

} // namespace GlossaryAutoApply

} // namespace velmora
