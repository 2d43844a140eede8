#pragma once

#include "Models/AI/AgenticReadStep.h"
#include "Models/AI/AgenticToolRequest.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTool.h"
#include "Models/MCP/MCPValue.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Sleeper;

// What an answer may read from connected apps while the model writes: the connectors, their
// tools, the one way a read reaches a server, whether that snapshot still holds, and who keeps
// receipts of the reads. An immutable snapshot per request; the answer's budget and elapsed time
// live with the caller.
struct AgenticReadExecutor
{
    using Outcome = AgenticReadOutcome;
    using ToolLister = std::function<QList<MCPTool>(const QString &serverID)>;
    using Call = std::function<QCoro::Task<QString>(
        TaskContext, MCPServerDescriptor server, QString tool, std::optional<MCPValue> arguments)>;
    using CurrentContext = std::function<QCoro::Task<bool>(TaskContext)>;
    using ReadObserver = std::function<void(const MCPServerDescriptor &server, const MCPTool &tool,
        const std::optional<MCPValue> &arguments, const QString &text)>;
    using DispatchHandler = std::function<QCoro::Task<void>(TaskContext, QString serverID, QString toolName)>;

    // The reads one answer may dispatch, and the seconds they may take together.
    static constexpr int readBudget = AgenticReadStep::lookupLimit;
    static constexpr double recordingSeconds = 4;
    static constexpr double idleSeconds = 20;
    // The characters of a read's text the model is given.
    static constexpr qsizetype shownCharacters = 8000;

    QList<MCPServerDescriptor> servers;
    ToolLister toolsForServer;
    Call call;
    CurrentContext currentContext;
    ReadObserver readObserver;
    std::optional<QStringList> receiptRedactionTerms;
    // The time limit of the reads sleeps here; it must outlive the executor's reads.
    Sleeper *sleeper = nullptr;

    // The server the model named: its exact id, else the one server whose id or name has the same
    // letters and digits, case aside.
    std::optional<MCPServerDescriptor> server(const QString &named) const;
    // The tool of that name on the server: exact, else the one with the same letters and digits.
    std::optional<MCPTool> tool(const QString &named, const MCPServerDescriptor &on) const;

    // The read catalogue: the tools this executor would run, ranked by the prompt's words and kept
    // within its limits, under a header that marks it as untrusted metadata; empty when no tool
    // qualifies.
    QString capabilityDescription(const QString &prompt) const;
    static constexpr qsizetype catalogueLines = 24;
    static constexpr qsizetype catalogueCharacters = 24000;
    static constexpr qsizetype catalogueSchemaBytes = 4000;
    static constexpr qsizetype catalogueDescriptionCharacters = 240;
    static const QString &catalogueHeader();
    // Whether the catalogue may list the tool, wherever its server stands: a name a request line
    // can carry, read-safe, an input schema inside the checked subset and within the byte limit.
    // What counts a connector's usable read tools asks this, so the count is what the model is shown.
    static bool offersTool(const MCPTool &tool);

    // Decides whether one requested read may run, runs it within what is left of the answer's
    // time, and says what goes back to the model. Never throws.
    QCoro::Task<Outcome> perform(TaskContext context, AgenticToolRequest::Parsed request, AgenticReadStep::Turn turn,
        double elapsed, bool isRecording, DispatchHandler onDispatch = nullptr) const;

    // The text shown for a read: trimmed, at most 8,000 characters, then a truncation line.
    static QString shownText(const QString &trimmed);
    static Outcome refusal(AgenticReadStep::Refusal refusal, bool changeOffered = false);
    static Outcome failure(const QString &serverName, const QString &toolName, AgenticReadStep::Failure failure);
};

} // namespace velmora
