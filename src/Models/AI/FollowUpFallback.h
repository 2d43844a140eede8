#pragma once

#include "Models/QuickPrompt.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Follow-up chips chosen locally from the prompt catalogue when the model gives none: by the
// prompt that produced the answer and by what the answer contains.
namespace FollowUpFallback {

// Origin prompt id → three follow-up ids, in order.
const QHash<QString, QStringList> &byOrigin();
// Used for an unknown origin and appended after every other candidate list.
const QStringList &defaultFollowUps();

// Catalogue chips unchanged, at most three; never the origin prompt itself.
QList<QuickPrompt> suggestions(const std::optional<QString> &promptID, const QString &answer,
    const QSet<QString> &excluding, const QList<QuickPrompt> &catalog);

// Follow-up ids the answer's content calls for, each at most once.
QStringList contentLed(const QString &answer);

} // namespace FollowUpFallback

} // namespace velmora
