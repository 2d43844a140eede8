#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QString>

namespace velmora {

// Plans the connected-app actions offered under an assistant answer. Only the value of one
// planned action lives here for now.
class AnswerActionPlanner final
{
public:
    // One connector tool the user can run on the answer.
    struct Action
    {
        QString id;
        QString serverID;
        QString serverName;
        QString toolName;
        QString title;
        QString systemImage;
        QString rationale;
        bool isPerItem = false;
        bool isProposed = false;

        bool operator==(const Action &) const = default;

        // All nine keys are always written and all nine are required.
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Action fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };
};

} // namespace velmora
