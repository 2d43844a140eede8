/*
 * Sorts a failed request to the local server into one of five kinds and words each for the user.
 * classify rethrows the stored exception to learn its type, and for an HTTP failure lets
 * contextOverflow judge the body before the status is considered. contextOverflow decides from the
 * wording whether the context was exceeded, then looks for the numbers, named fields first and
 * prose after. The error keeps the kind, address, detail and numbers, from which userMessage later
 * composes its text, along with the original failure as its cause.
 */
#include "AI/LocalModelServerError.h"

#include "Net/DomainError.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// This fixed text is what the base Error receives; the address and the server's own words appear
// only in the user's message.
QString logMessage(LocalModelServerError::Kind kind)
{
    switch (kind) {
    case LocalModelServerError::Kind::notRunning:
        return u"local model server not reachable"_s;
    case LocalModelServerError::Kind::contextTooSmall:
        return u"request exceeds the local model's context"_s;
    case LocalModelServerError::Kind::refused:
        return u"local model server refused the request"_s;
    case LocalModelServerError::Kind::transient:
        return u"local model server failed while answering"_s;
    case LocalModelServerError::Kind::closedWithoutAnswer:
        return u"local model server closed the request without an answer"_s;
    }
    // Reached only by a value outside the enum, as each kind returns above.
    return {};
}

// The message of an OpenAI-style error body ({"error":{"message":…}}, {"error":"…"}, {"message":…},
// {"detail":…}), else the body as collapsed text.
QString errorText(const QString &body)
{
    // A body that is not JSON gives a document that is no object, and so falls to the last line as
    // plain text.
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue error = object.value(u"error"_s);
        if (error.isString())
            return LLMError::collapsedText(error.toString());
        if (error.isObject() && error.toObject().value(u"message"_s).isString())
            return LLMError::collapsedText(error.toObject().value(u"message"_s).toString());
        // Tried only when "error" gave no text, so {"error":"busy","detail":"queue full"} yields
        // "busy".
        for (const QString &key : { u"message"_s, u"detail"_s }) {
            if (object.value(key).isString())
                return LLMError::collapsedText(object.value(key).toString());
        }
    }
    return LLMError::collapsedText(body);
}

std::optional<qint64> capture(const QString &text, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    // Zero and digits too long for 64 bits count as no number, so callers never compute with them.
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

QString tokens(qint64 count)
{
    return QString::number(count);
}

} // namespace

LocalModelServerError::LocalModelServerError(
    Kind kind, QString address, std::exception_ptr cause, QString detail, ContextOverflow overflow)
    : Error(logMessage(kind))
    , m_kind(kind)
    , m_address(std::move(address))
    , m_cause(std::move(cause))
    , m_detail(std::move(detail))
    , m_overflow(overflow)
{ }

std::optional<LocalModelServerError::ContextOverflow> LocalModelServerError::contextOverflow(const QString &body)
{
    const QString text = errorText(body);
    // The raw body is searched along with the message, because an error code may stand in a field
    // that errorText leaves out.
    const QString lowered = text.toLower() + u" "_s + body.toLower();
    // The word "context" alone is not enough: "context length exceeded" matches, "invalid context"
    // does not.
    const bool overflow = lowered.contains(u"exceed_context_size"_s)
        || (lowered.contains(u"context"_s)
            && (lowered.contains(u"exceed"_s) || lowered.contains(u"too long"_s) || lowered.contains(u"overflow"_s)
                || lowered.contains(u"maximum context length"_s) || lowered.contains(u"not enough"_s)));
    if (!overflow)
        return std::nullopt;
    const auto options = QRegularExpression::CaseInsensitiveOption;
    ContextOverflow found;
    // llama.cpp's server names both numbers as fields of its error object.
    found.contextTokens = capture(body, QRegularExpression(u"\"n_ctx\"\\s*:\\s*(\\d+)"_s));
    // Read from the raw body, as errorText may have kept only the message. A number found here is
    // not replaced by the prose patterns below.
    found.promptTokens = capture(body, QRegularExpression(u"\"n_prompt_tokens\"\\s*:\\s*(\\d+)"_s));
    // "Requested tokens (9000) exceed context window of 8192"; "maximum context length is 8192
    // tokens. However, you requested 9000 tokens (1000 in the messages, 8000 in the completion)";
    // "the model is loaded with context length of only 4096 tokens".
    if (!found.contextTokens)
        found.contextTokens = capture(text,
            QRegularExpression(
                u"(?:context window of|maximum context length is|context length of(?: only)?)\\s*(\\d+)"_s, options));
    // The prompt's own share is tried before the total: in "requested 9000 tokens (1000 in the
    // messages, 8000 in the completion)" this takes 1000. Taking 9000 would hide that a smaller
    // answer budget could fit.
    if (!found.promptTokens)
        found.promptTokens
            = capture(text, QRegularExpression(u"(\\d+) (?:tokens )?in (?:the|your) (?:messages|prompt)"_s, options));
    // For "Requested tokens (9000) exceed context window of 8192" this gives 9000, so the gateway
    // finds no room left and does not retry.
    if (!found.promptTokens)
        found.promptTokens = capture(text, QRegularExpression(u"requested tokens \\((\\d+)\\)"_s, options));
    if (!found.promptTokens)
        found.promptTokens = capture(text, QRegularExpression(u"keep the first (\\d+) tokens"_s, options));
    // Returned even with both numbers empty: the overflow is still recognised, only without
    // figures to tell or to retry with.
    return found;
}

// The pointer must hold an exception, since rethrowing a null one is undefined. An empty result
// tells the caller to pass the original failure on.
std::optional<LocalModelServerError> LocalModelServerError::classify(
    const std::exception_ptr &error, const QString &address, bool outputStarted, qint64 promptTokens)
{
    // A stream closed before its first piece: some servers (llama-cpp-python among them) close a
    // request too long for the model's context that way, with no word of why.
    const auto brokenOff = [&](QString detail) {
        // The same break means different things by its moment: after some output the server failed
        // midway; before any, the request may have been too long, so its estimated size is kept
        // for the message.
        if (outputStarted)
            return LocalModelServerError(Kind::transient, address, error, std::move(detail));
        return LocalModelServerError(
            Kind::closedWithoutAnswer, address, error, std::move(detail), { std::nullopt, promptTokens });
    };
    try {
        std::rethrow_exception(error);
    } catch (const LocalModelServerError &already) {
        // Returned as it is, so an error already sorted is not wrapped in a second one and keeps
        // its first cause.
        return already;
    } catch (const URLTransportError &transport) {
        switch (QNetworkReply::NetworkError(transport.code())) {
        case QNetworkReply::ConnectionRefusedError:
        // In both cases no connection was made, so the request never reached a server.
        case QNetworkReply::HostNotFoundError:
            return LocalModelServerError(Kind::notRunning, address, error, transport.userMessage());
        case QNetworkReply::OperationCanceledError:
            return std::nullopt;
        default:
            // A connection closed by the server lands here, as do the remaining network errors,
            // and outputStarted decides the kind.
            return brokenOff(transport.userMessage());
        }
    } catch (const LLMError &llm) {
        switch (llm.kind()) {
        case LLMError::Kind::missingKey:
            return std::nullopt;
        // An unreadable reply is treated like a dropped connection, by whether output had begun.
        case LLMError::Kind::badResponse:
            return brokenOff(u"its reply broke off or could not be read"_s);
        case LLMError::Kind::http:
            // Leaves the switch only; the HTTP failure is sorted below.
            break;
        }
        // Cut to 200 characters so that a whole error page does not end up in the message.
        const QString detail = u"HTTP "_s + QString::number(llm.httpStatus()) + u": "_s
            + text::prefixCharacters(errorText(llm.bodyText()), 200);
        // Comes before the status check, or an overflow reported with status 500 would be called
        // transient and one with 400 a plain refusal.
        if (const std::optional<ContextOverflow> overflow = contextOverflow(llm.bodyText()))
            return LocalModelServerError(Kind::contextTooSmall, address, error, detail, *overflow);
        const int status = llm.httpStatus();
        // These statuses may pass with time, and retryMayHelp agrees; others, such as 404, count
        // as a refusal.
        if (status == 408 || status == 429 || status >= 500)
            return LocalModelServerError(Kind::transient, address, error, detail);
        return LocalModelServerError(Kind::refused, address, error, detail);
    } catch (...) {
        return std::nullopt;
    }
}

QString LocalModelServerError::userMessage() const
{
    switch (m_kind) {
    case Kind::notRunning:
        return u"No local model server is answering at "_s + m_address
            + u". Start the server and load a model, then try again — the address is set in Settings → AI."_s;
    case Kind::contextTooSmall: {
        QString numbers;
        // Figures are given only as far as they are known: with 8192 and 9000 both appear, with
        // the context alone just that one, and a prompt size without a context is left out.
        if (m_overflow.contextTokens && m_overflow.promptTokens)
            numbers = u": the model's context holds "_s + tokens(*m_overflow.contextTokens)
                + u" tokens and this request needs "_s + tokens(*m_overflow.promptTokens);
        else if (m_overflow.contextTokens)
            numbers = u": the model's context holds "_s + tokens(*m_overflow.contextTokens) + u" tokens"_s;
        return u"This request is too long for the local model"_s + numbers
            + u". Load the model with a larger context in the server, or ask about a shorter part of the call."_s;
    }
    case Kind::refused:
        return u"The local model server at "_s + m_address + u" turned the request down ("_s + m_detail
            + u"). Check that the model chosen under Model is loaded in the server."_s;
    case Kind::transient:
        return u"The local model server at "_s + m_address + u" stopped before the answer was complete ("_s + m_detail
            + u"). Try again."_s;
    // The size is the estimate classify stored, for example 2250 for a prompt of 9000 characters,
    // and the advice stays conditional because the server gave no reason.
    case Kind::closedWithoutAnswer:
        return u"The local model server at "_s + m_address + u" closed the request without answering ("_s + m_detail
            + u"). Some servers do that with a request longer than the model's context; this one is about "_s
            + tokens(m_overflow.promptTokens.value_or(0))
            + u" tokens. If the model's context is smaller, load it with a larger one or ask about a shorter part "_s
              u"of the call; otherwise, try again."_s;
    }
    return {};
}

} // namespace velmora
