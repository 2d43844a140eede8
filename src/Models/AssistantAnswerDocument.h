#pragma once

#include "Models/AIExchange.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// One assistant answer as it is exported: its title, the question as displayed, the answer
// (Markdown), when it was exported, the call's blind-spot lines and the earlier exchanges.
struct AssistantAnswerDocument
{
    QString title;
    QString prompt;
    QString answer;
    QDateTime exportedAt;
    QStringList blindSpots;
    QList<AIExchange> earlierExchanges;

    bool operator==(const AssistantAnswerDocument &) const = default;
};

} // namespace velmora
