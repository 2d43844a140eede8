#pragma once

#include "AI/LLMGateway.h"

#include <memory>

namespace velmora::FollowUpRequest {

// The follow-up chips' one request to the fast model for an answer, its reply's schema asked
// for and, on a local server, ahead of the app's other background requests; the reply as the
// model gave it, for FollowUpService::parse. Failures pass through.
QCoro::Task<QString> ask(TaskContext context, std::shared_ptr<LLMGateway> gateway, LLMModel model, QString request,
    QString material, QString answer);

} // namespace velmora::FollowUpRequest
