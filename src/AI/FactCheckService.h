#pragma once

#include "Config/LLMModel.h"
#include "Models/AI/FactCheckOutcome.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class LLMGateway;

// One check of a stretch of call transcript against the context attached to the call: through
// the backend's fact-check endpoint when a backend is configured (the only road with a web
// search), else straight against a model. One request per call, no retry, no state.
namespace FactCheckService {

using WebSearchOutcome = FactCheckWebSearchOutcome;

// The checker's answer could not be read. The reason is kept for logs, never shown.
class Refusal final : public Error
{
public:
    explicit Refusal(std::optional<QString> reason = std::nullopt);
    const std::optional<QString> &reason() const { return m_reason; }
    QString userMessage() const override; // "Fact check could not read the model's answer — try again."

    friend bool operator==(const Refusal &a, const Refusal &b) { return a.m_reason == b.m_reason; }

private:
    std::optional<QString> m_reason;
};

// Where a check goes. standard(): the configured backend over the pinned session, else a fresh
// gateway chain per call; the outbound redaction setting and terms.
struct Route
{
    QString backendBaseURL;
    QNetworkAccessManager *backendSession = nullptr;
    // The model chain when no backend is set; a route with neither checks nothing.
    std::function<std::shared_ptr<LLMGateway>()> gateway;
    bool redactsOutbound = true;
    QStringList redactionTerms;
    std::chrono::milliseconds backendTimeout { 90'000 };

    // The build's backend, else the gateway chain over `defaults`, with its redaction settings.
    static Route standard(const UserDefaults &defaults);
};

inline constexpr qsizetype transcriptWindow = 8000;
inline constexpr qsizetype contextWindow = 16000;

// Checks the last 8000 characters of `transcript` against the first 16000 of `context`. A blank
// window sends nothing and finds nothing. A model's inconsistency must quote `verbatimTranscript`
// (the call's own words; the window as sent when absent), never a digest the window may open
// with. Throws Refusal for an answer that cannot be read, LLMError for the backend's refusals,
// and transport errors and cancellation unchanged.
QCoro::Task<FactCheckOutcome> checkWithSearch(TaskContext context, QString transcript, QString callContext,
    std::optional<QString> accessToken, std::optional<QString> extraGuidance, LLMModel model, bool searchWeb,
    Route route, std::optional<QString> verbatimTranscript = std::nullopt);

// The backend reported that its web lane is not set up: a report whose search did not run, with
// a reason that says "not configured" in any capitals.
bool webLaneUnavailable(const std::optional<WebSearchOutcome> &search);
// The claims the web lane settled: web verdicts with a page that can be opened.
int webSettledCount(const QList<FactClaim> &claims);

// The backend's reply: its claims in order (a web verdict without a page that can be opened is
// not shown as settled) and its web-search report. Every link passes the safe-link rule or is
// dropped. Throws Refusal for a reply that cannot be read or that reports the check empty.
FactCheckOutcome decodeBackendReply(const QByteArray &body);
// A model's answer, read between its first "{" and its last "}": a verdict stays settled only
// when the evidence it quotes is in `callContext` (an inconsistency: in `transcript`). Throws
// Refusal for an answer that cannot be read.
QList<FactClaim> decodeModelAnswer(const QString &answer, const QString &callContext, const QString &transcript);

} // namespace FactCheckService

} // namespace velmora
