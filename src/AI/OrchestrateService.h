#pragma once

#include "AI/LLMGateway.h"

#include <chrono>

class QNetworkAccessManager;

// The backend's orchestrated route: one POST to "/api/orchestrate" at a chosen level, answered
// as "data:" lines of text pieces that end with "[DONE]".
namespace velmora::OrchestrateService {

using TokenSource = std::function<QCoro::Task<std::optional<QString>>(TaskContext)>;

// The answer text. A body that ends without "[DONE]", or an "error" line, fails the call.
QCoro::Task<QString> stream(TaskContext context, QString level, QString system, QString user,
    std::optional<int> maxOutputTokens, QString baseURL, QNetworkAccessManager &session, TokenSource token,
    DeltaHandler onDelta, std::chrono::milliseconds timeout = std::chrono::seconds(180));

} // namespace velmora::OrchestrateService
