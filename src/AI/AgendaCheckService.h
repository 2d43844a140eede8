#pragma once

#include "Config/LLMModel.h"
#include "Models/Suggestion.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace velmora {

class LLMGateway;

// The agenda watch's one question to a fast model: framing (loaded language, one-sided spin) and
// agenda trouble (drift, circling, structure or time) in the recent transcript. Every finding
// whose quote really occurs in that stretch becomes a card; nothing else of the reply does.
namespace AgendaCheckService {

// The stretch of the call the model reads and the quotes are checked against.
inline constexpr qsizetype transcriptTailCharacters = 8000;
// What the prompt asks for; the card road caps the list itself.
inline constexpr int findingsAsked = 3;
// The most recent card titles the prompt lists as already shown.
inline constexpr qsizetype priorTitlesListed = 40;

QString systemPrompt(const QStringList &priorTitles);
QString userPrompt(const QString &tail);
// The cards of a reply whose quotes `tail` holds, in reply order; none for a reply that holds no
// object or a member of the wrong type.
QList<Suggestion> parse(const QString &reply, const QString &tail);

// The accepted cards of one check of `transcript`; throws only what the gateway throws. A blank
// stretch gives none without a request.
QCoro::Task<QList<Suggestion>> findings(TaskContext context, QString transcript, QStringList priorTitles,
    std::shared_ptr<LLMGateway> gateway, LLMModel model);

} // namespace AgendaCheckService

} // namespace velmora
