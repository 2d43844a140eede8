#include "Models/AI/AnswerActionPlanner.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Action = AnswerActionPlanner::Action;

constexpr const char *fullAction = R"({"id":"jira.create","serverID":"jira","serverName":"Jira",
    "toolName":"create_issue","title":"Create tickets","systemImage":"plus.square","rationale":"Three action items",
    "isPerItem":true,"isProposed":false})";

TEST(AnswerActionPlannerAction, roundTripsAllNineFields)
{
    const Action action = Action::fromJson(json::parse(fullAction));
    EXPECT_EQ(action,
        (Action { u"jira.create"_s, u"jira"_s, u"Jira"_s, u"create_issue"_s, u"Create tickets"_s, u"plus.square"_s,
            u"Three action items"_s, true, false }));
    const QJsonObject written = action.toJson();
    EXPECT_EQ(written.size(), 9);
    EXPECT_EQ(Action::fromJson(written), action);
    Action other = action;
    other.isProposed = true;
    EXPECT_NE(other, action);
}

TEST(AnswerActionPlannerAction, everyKeyIsRequiredWithItsType)
{
    const QJsonObject base = json::parse(fullAction).toObject();
    for (const QString &key : base.keys()) {
        QJsonObject missing = base;
        missing.remove(key);
        EXPECT_THROW(Action::fromJson(missing), DecodingError) << "without " << key.toStdString();
        QJsonObject nulled = base;
        nulled.insert(key, QJsonValue::Null);
        EXPECT_THROW(Action::fromJson(nulled), DecodingError) << "null " << key.toStdString();
        QJsonObject retyped = base;
        retyped.insert(key, base.value(key).isBool() ? QJsonValue(u"true"_s) : QJsonValue(1));
        EXPECT_THROW(Action::fromJson(retyped), DecodingError) << "mistyped " << key.toStdString();
    }
}

} // namespace
