// What a typed question outside a call waits before its answer begins on a local model server:
// from the composer's ask to the first piece of the answer in the store. With the server taking
// one request at a time (the default) the model's clarification check is not asked; set to
// answer side by side, the check goes first. The server is a loopback peer at the pace of
// SmolLM2-135M-Instruct on one thread of llama-cpp-python (measured: the prompt read at about 180
// tokens a second, the reply written at about 25), or a real one when VELMORA_BENCH_LOCAL_SERVER
// gives its address (http://127.0.0.1:8080/v1) and VELMORA_BENCH_LOCAL_MODEL the model it serves.
#include "AI/LLMGatewayFactory.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/ConfigKeys.h"
#include "Median.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"
#include "support/LocalModelPeer.h"
#include "support/RunAsync.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

constexpr double promptTokensPerSecond = 180;
constexpr double tokensPerSecond = 25;

const QString question = u"What should I ask Anna about the launch date?"_s;

std::unique_ptr<LocalModelPeer> pacedPeer()
{
    return std::make_unique<LocalModelPeer>([](const LocalModelPeer::Arrival &arrival) {
        if (arrival.system.contains(u"You decide whether a request"_s))
            return LocalModelPeer::paced(arrival, uR"({"needed":false})"_s, promptTokensPerSecond, tokensPerSecond);
        return LocalModelPeer::paced(
            arrival, u"Ask her whether the review closes this week."_s, promptTokensPerSecond, tokensPerSecond);
    });
}

void BM_WaitBeforeTheAnswerBegins(benchmark::State &bench, bool sideBySide)
{
    const QString real = qEnvironmentVariable("VELMORA_BENCH_LOCAL_SERVER");
    const std::unique_ptr<LocalModelPeer> peer = real.isEmpty() ? pacedPeer() : nullptr;
    const QString model = real.isEmpty() ? u"smol/smol-135m"_s : qEnvironmentVariable("VELMORA_BENCH_LOCAL_MODEL");

    UserDefaults::standard().setBool(Config::Keys::lmStudioSideBySide, sideBySide);
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    defaults.setString(Config::Keys::lmStudioBaseURL, peer ? peer->address() : real);
    defaults.setStringList(Config::Keys::lmStudioModels, { model });
    defaults.setString(Config::Keys::selectedProvider, u"lmStudio"_s);
    defaults.setString(Config::Keys::selectedVersion, model);
    AppStateDependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.llm = LLMGatewayFactory::make(defaults, false);
    AppState state(std::move(dependencies));
    state.assistantSettings().installObservers();

    std::vector<double> waits;
    for (auto _ : bench) {
        const appstate::LiveAnswer &live = state.liveAnswer();
        const std::optional<QUuid> earlier = live.answer().value().id;
        QElapsedTimer clock;
        clock.start();
        if (!state.composer().ask(question)) {
            bench.SkipWithError("the question was refused");
            return;
        }
        // This question's own answer, not the one before it still on screen.
        if (!waitUntil([&] { return live.answer().value().id != earlier && !live.answer().value().text.isEmpty(); },
                std::chrono::minutes(5))) {
            bench.SkipWithError("no answer began");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        bench.SetIterationTime(seconds);
        waits.push_back(seconds);
        // The rest of the answer is not waited for: the next question stops it.
        state.conversation().stopAnswer();
    }
    // The first question finds nothing of its prompt already read by the server.
    bench.counters["first_wait_s"] = waits.empty() ? 0 : waits.front();
    bench.counters["median_wait_s"] = bench::median(waits);
}

BENCHMARK_CAPTURE(BM_WaitBeforeTheAnswerBegins, oneAtATime, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WaitBeforeTheAnswerBegins, sideBySideWithTheCheck, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
