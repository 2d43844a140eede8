#include "AI/FollowUpRequest.h"

#include "AI/LocalServerTurns.h"
#include "AI/StructuredReply.h"
#include "Models/AI/FollowUpService.h"

namespace velmora::FollowUpRequest {

QCoro::Task<QString> ask(TaskContext context, std::shared_ptr<LLMGateway> gateway, LLMModel model, QString request,
    QString material, QString answer)
{
    // Work for the user's own answer: on a local server it goes ahead of the app's other requests.
    const TaskContext asking
        = StructuredReply::asking(LocalServerTurns::forUsersAnswer(context), FollowUpService::replySchema());
    co_return co_await gateway->streamChat(asking, FollowUpService::systemPrompt(),
        FollowUpService::userMessage(request, material, answer), std::move(model), [](const QString &) {});
}

} // namespace velmora::FollowUpRequest
