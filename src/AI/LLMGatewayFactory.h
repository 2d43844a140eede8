#pragma once

#include "AI/LLMGateway.h"

#include <memory>

namespace velmora {

struct AgenticReadExecutor;
class UserDefaults;

// The one place a chain of gateways is assembled, outermost first: in-answer reads, redaction,
// automatic routing with failover, the local server and a base gateway (the managed backend, a
// council or the direct router). Every call builds new links; each request reads the settings
// the links route by (the local server's address included) when it is made.
namespace LLMGatewayFactory {

// The account-independent chain over the settings in `defaults`; tokens, read executor and
// recording flag are looked up at each request. Without `allowAgenticReads`, or while a research
// session is bound to the task, an answer gets no read executor.
std::shared_ptr<LLMGateway> make(UserDefaults &defaults, bool allowAgenticReads);

// The chain of one request bound to an account lease: the token, executor and recording flag
// are fixed now. `backendOverride` replaces the backend gateway.
std::shared_ptr<LLMGateway> makeBoundManagedBackend(UserDefaults &defaults, std::optional<QString> accessToken,
    std::optional<AgenticReadExecutor> agenticExecutor, bool isRecording,
    std::shared_ptr<LLMGateway> backendOverride = {});

} // namespace LLMGatewayFactory

} // namespace velmora
