/*
 * Builds the gateway chains from the inside out: a base gateway, the local-server link around it,
 * the orchestrator around that and the agentic-read wrapper outermost. make passes callbacks that
 * consult the shared AgenticReadContext when they run, while makeBoundManagedBackend passes
 * callbacks that return values captured at the call. Both share withLocalServer and forwardTurn.
 */
#include "AI/LLMGatewayFactory.h"

#include "AI/AgenticReadGateway.h"
#include "AI/AutoOrchestrator.h"
#include "AI/BackendGateway.h"
#include "AI/EnsembleGateway.h"
#include "AI/LLMRouter.h"
#include "AI/LocalModelGateway.h"
#include "AI/PromptResearchScope.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Net/BackendPinning.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::LLMGatewayFactory {

namespace {

// Always in the chain, whether the server was on when the chain was made or not: a server
// switched on later (the first run's case) still gets every request checked for this computer,
// at the address the settings hold at that request.
std::shared_ptr<LLMGateway> withLocalServer(std::shared_ptr<LLMGateway> base, UserDefaults &defaults)
{
    // The lambda captures its own UserDefaults copy, not a reference to the caller's object, and
    // works out the address each time it is called.
    return std::make_shared<LocalModelGateway>(std::move(base), std::make_shared<LLMRouter>(defaults),
        [settings = defaults] { return Config::lmStudioBaseURL(settings); });
}

// Looks the sink up for each turn instead of capturing it, so a turn goes to the sink set at that
// moment and is dropped when there is none.
void forwardTurn(const AgenticReadStep::Turn &turn)
{
    if (const auto sink = AgenticReadContext::shared().turnSink())
        sink(turn);
}

} // namespace

std::shared_ptr<LLMGateway> make(UserDefaults &defaults, bool allowAgenticReads)
{
    std::shared_ptr<LLMGateway> base;
    // The build value is trimmed and lowercased first, so " Ensemble " matches too. This test
    // comes first and therefore wins over llmViaBackend().
    if (text::lowercased(text::trimmed(Config::BuildValues::compiled().llmGateway)) == u"ensemble"_s)
        base = std::make_shared<EnsembleGateway>(
            Config::ensemblePanel(), QString(), std::make_shared<LLMRouter>(defaults));
    else if (Config::llmViaBackend())
        base = std::make_shared<BackendGateway>(BackendPinning::shared(), std::nullopt, 120s);
    else
        base = std::make_shared<LLMRouter>(defaults);
    auto orchestrator = std::make_shared<AutoOrchestrator>(withLocalServer(std::move(base), defaults), defaults);
    return AgenticReadGateway::wrapping(
        orchestrator, defaults,
        [allowAgenticReads](TaskContext context) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
            // Tested before the shared provider is looked up, so a refused request never asks for
            // an executor.
            if (!allowAgenticReads || PromptResearchScope::sessionBound.get(context))
                co_return std::optional<AgenticReadExecutor>();
            const auto provider = AgenticReadContext::shared().executorProvider();
            if (!provider)
                co_return std::optional<AgenticReadExecutor>();
            co_return co_await provider(context);
        },
        [](TaskContext context) -> QCoro::Task<bool> {
            const auto provider = AgenticReadContext::shared().recordingProvider();
            if (!provider)
                co_return false;
            co_return co_await provider(context);
        },
        forwardTurn);
}

std::shared_ptr<LLMGateway> makeBoundManagedBackend(UserDefaults &defaults, std::optional<QString> accessToken,
    std::optional<AgenticReadExecutor> agenticExecutor, bool isRecording, std::shared_ptr<LLMGateway> backendOverride)
{
    // A given override is used as it stands: the access token then reaches only the orchestrator,
    // not the base.
    std::shared_ptr<LLMGateway> base = backendOverride;
    if (!base) {
        BackendGateway::Options options;
        // Each call returns the token captured here, even if the account's token changes while the
        // chain lives. A missing token is passed on as nullopt.
        options.tokenProvider = [accessToken](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(accessToken);
        };
        base = std::make_shared<BackendGateway>(BackendPinning::shared(), std::nullopt, 120s, options);
    }
    AutoOrchestrator::Options options;
    // Fixed for this chain, where make leaves the orchestrator's options at their defaults.
    options.directClientMode = [] { return false; };
    options.orchestrationTokenProvider = [accessToken](TaskContext) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(accessToken);
    };
    auto orchestrator
        = std::make_shared<AutoOrchestrator>(withLocalServer(std::move(base), defaults), defaults, options);
    return AgenticReadGateway::wrapping(
        orchestrator, defaults,
        [agenticExecutor](TaskContext) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
            // A missing executor stays missing: unlike in make, there is no fallback to the shared
            // provider.
            co_return std::optional<AgenticReadExecutor>(agenticExecutor);
        },
        [isRecording](TaskContext) -> QCoro::Task<bool> { co_return isRecording; }, forwardTurn);
}

} // namespace velmora::LLMGatewayFactory
