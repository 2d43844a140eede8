// The share of structured replies the app reads from a real local model server and small model:
// Summarize Call, Tasks Follow-Up, Log Decision, the follow-up chips and the card scan, each
// through the app's own request code and the gateway chain it builds, over a few meeting
// transcripts. "asked" leaves the server to the form of `response_format` it takes (the app's
// way); "notAsked" first marks the server as refusing every form, so the same requests go
// without one, as before. Needs VELMORA_BENCH_LOCAL_SERVER (http://127.0.0.1:8080/v1) and
// VELMORA_BENCH_LOCAL_MODEL (the id the server lists); VELMORA_BENCH_REQUESTS requests of each
// kind (5 by default) take the transcripts in turn.
#include "AI/BrainstormService.h"
#include "AI/DecisionLogService.h"
#include "AI/FollowUpRequest.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/LMStudioDiscovery.h"
#include "AI/StructuredButtonService.h"
#include "AI/StructuredReply.h"
#include "Config/ConfigKeys.h"
#include "Models/AI/FollowUpService.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"
#include "support/RunAsync.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Each transcript has tasks with an owner and a day, and something still open or at risk, so the
// requests have content to find. The position in the list ties a transcript to its goal below.
const QStringList transcripts {
    u"[00:00:05] Maya: Let's settle the launch date for the billing importer.\n"
    u"[00:00:12] Tom: QA found two blocking bugs in the CSV mapping screen yesterday.\n"
    u"[00:00:20] Maya: Can they be fixed by Wednesday?\n"
    u"[00:00:26] Tom: Priya said she can fix both by Wednesday if nobody pulls her onto support.\n"
    u"[00:00:35] Priya: Yes, I'll take both bugs, but I need the sample files from the Harlow account.\n"
    u"[00:00:44] Maya: Tom, please send Priya the Harlow sample files today.\n"
    u"[00:00:50] Tom: Will do, right after this call.\n"
    u"[00:01:02] Maya: Then we decided: the importer launches on Friday the fourteenth, not Monday.\n"
    u"[00:01:10] Priya: One risk, the old exporter still writes dates in the US format and the importer expects ISO.\n"
    u"[00:01:20] Maya: Good catch. Nobody owns the date format question yet; let's park it for next week.\n"
    u"[00:01:28] Tom: I'll write the release notes and send them to support by Thursday."_s,

    u"[00:00:03] Lena: Thanks for joining. We need to pick a vendor for the new help desk.\n"
    u"[00:00:11] Omar: We tried Deskly and Ticketon. Deskly is cheaper, twelve dollars a seat.\n"
    u"[00:00:19] Lena: And Ticketon?\n"
    u"[00:00:22] Omar: Eighteen a seat, but it has the Slack integration the support team asked for.\n"
    u"[00:00:31] Grace: Support told me the Slack integration is a must, they answer half the tickets there.\n"
    u"[00:00:40] Lena: Then cost alone shouldn't decide. What about the data export?\n"
    u"[00:00:47] Omar: I haven't checked whether Ticketon exports the ticket history. I'll ask their sales rep.\n"
    u"[00:00:55] Lena: Please do it before Tuesday. If the export works we go with Ticketon.\n"
    u"[00:01:04] Grace: I can draft the security questionnaire for them by Monday.\n"
    u"[00:01:12] Lena: Great. So the proposal is Ticketon, pending the export check and the security review."_s,

    u"[00:00:02] Sam: Quick retro on the outage last Thursday.\n"
    u"[00:00:08] Nina: The database ran out of disk at two in the morning; alerts went to an old pager rotation.\n"
    u"[00:00:17] Sam: So nobody was woken up. How long were we down?\n"
    u"[00:00:21] Nina: Forty minutes until Raj noticed it on his phone.\n"
    u"[00:00:29] Raj: We should move alerts to the new on-call tool. I can do that this week.\n"
    u"[00:00:37] Sam: Agreed, Raj owns the alert migration, due Friday.\n"
    u"[00:00:44] Nina: We also need a disk usage alert at eighty percent, not ninety five.\n"
    u"[00:00:52] Sam: Nina, can you set that threshold today?\n"
    u"[00:00:55] Nina: Yes.\n"
    u"[00:01:03] Raj: Open question: do we tell the customers who saw errors? Legal hasn't answered.\n"
    u"[00:01:11] Sam: I'll chase legal. We decided to keep the status page updated within fifteen minutes from now on."_s,

    u"[00:00:04] Ava: This is the hiring sync for the backend role.\n"
    u"[00:00:10] Ben: We have three finalists. Carla did best in the system design interview.\n"
    u"[00:00:18] Ava: What about the take-home?\n"
    u"[00:00:22] Ben: Carla's take-home had no tests, which worried Dev.\n"
    u"[00:00:29] Dev: It did. But her code was the clearest of the three.\n"
    u"[00:00:36] Ava: Can we ask her about testing in a short follow-up call?\n"
    u"[00:00:41] Ben: I'll schedule a thirty minute call with Carla for Wednesday.\n"
    u"[00:00:50] Ava: If that goes well we make her an offer by Friday. Dev, please prepare the salary band.\n"
    u"[00:00:58] Dev: I'll have the band ready by Thursday.\n"
    u"[00:01:06] Ava: Risk: the second finalist has another offer expiring Monday, so we may lose him."_s,
};

// Parallel to the transcripts: the decision and card requests look up the goal by the transcript's
// index, so a new transcript needs a goal at the same place.
const QStringList goals { u"Agree on the importer launch date"_s, u"Choose the help desk vendor"_s,
    u"Learn from the outage and prevent it"_s, u"Decide whether to hire Carla"_s };

// The numeric value is the first part of the tally key, so this order is also the row order of the
// printed table.
enum class Request { summary, tasks, decision, chips, cards };

// The name goes into the benchmark's name, the error lines and the table. The switch has no
// default, which lets the compiler warn about a kind that is not handled.
const char *requestName(Request request)
{
    switch (request) {
    case Request::summary:
        return "Summarize Call";
    case Request::tasks:
        return "Tasks Follow-Up";
    case Request::decision:
        return "Log Decision";
    case Request::chips:
        return "follow-up chips";
    case Request::cards:
        break;
    }
    return "card scan";
}

// Each request ends as exactly one of read, unreadable or failed, so those three add up to sent.
// withContent is a part of read: a reply that parses but holds nothing useful counts as read only.
struct Tally
{
    int sent = 0;
    int read = 0;
    int unreadable = 0;
    int failed = 0;
    int withContent = 0; // a summary with a TL;DR, tasks with items, a decision, chips, cards kept
    // Covers failed requests too, so the mean in the table is over all that were sent.
    double seconds = 0;
};
// Keyed by request kind and whether a form was asked for. It lives outside the benchmarks because
// the table is printed once they are done, and a repeated benchmark adds to its earlier numbers.
std::map<std::pair<int, bool>, Tally> tallies;

// One request of the kind through the app's code; throws what the app would show as a failure.
QCoro::Task<bool> run(Request request, int transcript, std::shared_ptr<LLMGateway> gateway, LLMModel model)
{
    // Refers to the list at file level, so it stays valid while the coroutine is suspended. The
    // other arguments are taken by value for the same reason.
    const QString &text = transcripts.at(transcript);
    const TaskContext context;
    switch (request) {
    case Request::summary:
    case Request::tasks: {
        const auto kind = request == Request::summary ? StructuredButtonService::Kind::summary
                                                      : StructuredButtonService::Kind::tasks;
        const StructuredArtifact artifact
            = co_await StructuredButtonService::draft(context, kind, text, {}, {}, gateway, model);
        // An empty TL;DR returns false rather than throwing, so the reply still counts as read.
        if (const SummaryArtifact *summary = artifact.summaryArtifact())
            co_return !summary->tldr.isEmpty();
        // Dereferenced without a check: this relies on draft returning an artifact of the kind it
        // was asked for.
        co_return !artifact.tasksArtifact()->items.isEmpty();
    }
    case Request::decision:
        // No value means the reply was read but held no decision; an unreadable reply arrives as
        // an exception instead.
        co_return (co_await DecisionLogService::extract(context, text, {}, goals.at(transcript), {}, gateway, model))
            .has_value();
    case Request::chips: {
        // Question and answer are fixed and the transcript is not passed on, so chip requests are
        // alike whichever transcript is in turn.
        const QString reply
            = co_await FollowUpRequest::ask(context, gateway, model, u"What did we agree and who does what?"_s, {},
                u"The group agreed on the next step; the owners and dates are in the transcript."_s);
        // Read: the reply is the array of suggestions the parser decodes; with content: chips
        // are left once the echoed templates are refused.
        const std::optional<QByteArray> array = artifact_reply::arrayText(reply);
        // Decoded here only to see whether it throws, and the result is dropped. A failure here
        // counts as unreadable, while an empty list from the parse below counts as read without
        // content.
        try {
            // Thrown as a decoding error so that a reply with no array takes the same path as one
            // with a broken array.
            if (!array)
                throw DecodingError(DecodingError::Kind::DataCorrupted, {}, u"no array"_s);
            json::Reader::decodeArray(json::parse(*array), {}, {}, &FollowUpService::Suggestion::fromJson);
        } catch (const DecodingError &) {
            // Goes to stderr, cut to 200 characters, so the table on stdout is not broken up.
            std::fprintf(stderr, "unread chips reply: %s\n", qUtf8Printable(reply.left(200)));
            // isUnreadable() recognises this failure by its exact message, so the two texts must
            // change together; otherwise these replies would be counted as other failures.
            throw Error(u"no chips"_s);
        }
        co_return !FollowUpService::parse(reply).isEmpty();
    }
    case Request::cards: {
        BrainstormService::Route route;
        // The closure holds its own shared pointer, which keeps the gateway alive as long as the
        // route does.
        route.gateway = [gateway] { return gateway; };
        route.model = model;
        const BrainstormService::SuggestionResult result = co_await BrainstormService::suggestionsWithExecution(context,
            goals.at(transcript), text, {}, {}, {}, {}, {}, {}, false, false, CallAnalysisProfile(), {}, route);
        co_return !result.suggestions.isEmpty();
    }
    }
    // No listed kind gets here, since each case returns; it covers a value outside the
    // enumeration.
    co_return false;
}

// Separates a reply that came but could not be read from a request that failed in another way. It
// rethrows the exception to sort it by type, so the pointer must not be null.
bool isUnreadable(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StructuredButtonError &) {
        return true;
    } catch (const DecisionLogService::ExtractionError &) {
        return true;
    } catch (const BrainstormService::UnreadableReply &) {
        return true;
    } catch (const Error &error) {
        // A plain Error is also used for other failures, so only the message that run() gives to
        // unread chips counts.
        return error.message() == u"no chips"_s;
    } catch (...) {
        return false;
    }
}

// Sends one kind of request over the transcripts in turn, in one of the two modes, and sorts each
// outcome into the tally. A failed request is counted and the loop goes on.
void BM_StructuredReplies(benchmark::State &bench, Request request, bool asked)
{
    const QString address = qEnvironmentVariable("VELMORA_BENCH_LOCAL_SERVER");
    const QString modelID = qEnvironmentVariable("VELMORA_BENCH_LOCAL_MODEL");
    if (address.isEmpty() || modelID.isEmpty()) {
        bench.SkipWithError("set VELMORA_BENCH_LOCAL_SERVER and VELMORA_BENCH_LOCAL_MODEL");
        // Leaves before the tally is created, so a run without the settings prints no row for it.
        return;
    }
    // Held in memory, so the user's own settings are neither read nor changed.
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    defaults.setString(Config::Keys::lmStudioBaseURL, address);
    defaults.setStringList(Config::Keys::lmStudioModels, { modelID });
    const std::shared_ptr<LLMGateway> gateway = LLMGatewayFactory::make(defaults, false);
    const LLMModel model = LMStudioDiscovery::catalogue({ { modelID } }).first();

    // Refusals are remembered across benchmarks in the process. The notAsked run of a kind is
    // registered before its asked run, so without this reset its marks would carry over and the
    // asked run would also go without a form.
    StructuredReply::forgetRefusals();
    if (!asked) {
        // Noted under the same address string that went into the settings above, for both forms;
        // with only one marked, the other could still be asked for.
        StructuredReply::noteRefused(address, ReplySchema::Form::jsonSchema);
        StructuredReply::noteRefused(address, ReplySchema::Form::jsonObject);
    }
    // Inserting other keys into a std::map does not move this entry, so the reference holds
    // through the loop.
    Tally &tally = tallies[{ int(request), asked }];
    int at = 0;
    for (auto _ : bench) {
        // Wraps round: five requests take transcripts 0, 1, 2, 3 and 0. The count starts at 0 in
        // each benchmark, so both modes see the same sequence.
        const int transcript = at++ % int(transcripts.size());
        QElapsedTimer clock;
        clock.start();
        // Counted before the request goes out, so one that throws is still in the total.
        ++tally.sent;
        try {
            if (runAsync(run(request, transcript, gateway, model), std::chrono::minutes(10)))
                ++tally.withContent;
            // Reached only if nothing was thrown, whether or not the reply had content.
            ++tally.read;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (isUnreadable(failure)) {
                ++tally.unreadable;
            } else {
                ++tally.failed;
                std::fprintf(stderr, "%s: %s\n", requestName(request),
                    qUtf8Printable(userErrorDescription(failure, u"unknown"_s)));
            }
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        tally.seconds += seconds;
        // The benchmark is registered with manual time, so this value is what the library reports.
        // It is set after a failure as well, as each pass must have a time.
        bench.SetIterationTime(seconds);
    }
    // Four replies read out of five sent give 0.8; the check avoids dividing by zero.
    bench.counters["read_share"] = tally.sent ? double(tally.read) / tally.sent : 0;
    bench.counters["with_content_share"] = tally.sent ? double(tally.withContent) / tally.sent : 0;
}

// An unset variable or one that is not a number reads as 0, so it falls back to 5, as a negative
// value does.
int iterations()
{
    const int requests = qEnvironmentVariableIntValue("VELMORA_BENCH_REQUESTS");
    return requests > 0 ? requests : 5;
}

void registerAll()
{
    for (const Request request :
        { Request::summary, Request::tasks, Request::decision, Request::chips, Request::cards }) {
        // Without a form first, then with one; the reset at the start of each benchmark keeps the
        // first from affecting the second.
        for (const bool asked : { false, true }) {
            const std::string name
                = std::string("StructuredReplies/") + requestName(request) + (asked ? "/asked" : "/notAsked");
            // The iteration count is fixed because the library would otherwise choose one itself
            // to fill its minimum time, and each iteration is a full model request.
            benchmark::RegisterBenchmark(name.c_str(), BM_StructuredReplies, request, asked)
                ->UseManualTime()
                ->Iterations(iterations())
                ->Unit(benchmark::kSecond);
        }
    }
}

// Writes a Markdown table to stdout. The map is sorted, so rows follow the order of the request
// kinds, with "not asked" above "asked" in each.
void printTable()
{
    std::printf("\n| request | response_format | sent | read | unreadable | other failure | read share | with "
                "content | mean s |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const auto &[key, tally] : tallies) {
        std::printf("| %s | %s | %d | %d | %d | %d | %.0f%% | %d | %.1f |\n", requestName(Request(key.first)),
            key.second ? "asked" : "not asked", tally.sent, tally.read, tally.unreadable, tally.failed,
            tally.sent ? 100.0 * tally.read / tally.sent : 0.0, tally.withContent,
            tally.sent ? tally.seconds / tally.sent : 0.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the shared main, which runs whatever is registered by then.
    registerAll();
    const int result = runStoreBenchmarks(argc, argv);
    // The tallies are complete only now. If a filter chose some of the benchmarks, only those have
    // rows.
    printTable();
    return result;
}
