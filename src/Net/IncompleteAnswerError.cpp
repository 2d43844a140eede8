/*
 * Describes a model answer that ended early, once for the log and once for the user. The
 * constructor passes a short log text to Error and keeps the provider name and reason, from which
 * userMessage() builds its longer text on demand. fromFinishReason() maps a provider's finish
 * reason to a Reason. A new Reason needs a case in both switches, or its texts come out empty.
 */
#include "Net/IncompleteAnswerError.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString logMessage(const QString &providerName, IncompleteAnswerError::Reason reason, const QString &statedReason)
{
    switch (reason) {
    case IncompleteAnswerError::Reason::cut:
        return u"model answer from %1 ended before it was complete"_s.arg(providerName);
    case IncompleteAnswerError::Reason::length:
        return u"model answer from %1 reached its length limit"_s.arg(providerName);
    case IncompleteAnswerError::Reason::filtered:
        return u"model answer from %1 was stopped by its content filter"_s.arg(providerName);
    case IncompleteAnswerError::Reason::language:
        return u"model answer from %1 was stopped: unsupported language"_s.arg(providerName);
    case IncompleteAnswerError::Reason::stopped:
        // Both values go into one arg() call, so a "%2" inside the provider name is not taken for
        // a placeholder.
        return u"model answer from %1 was stopped early (%2)"_s.arg(providerName, statedReason);
    }
    return {};
}

} // namespace

// The base class is initialised first, so logMessage() reads both strings before they are moved
// into the members. The stated reason is kept only for Reason::stopped, the one case whose texts
// quote it.
IncompleteAnswerError::IncompleteAnswerError(QString providerName, Reason reason, QString statedReason)
    : Error(logMessage(providerName, reason, statedReason))
    , m_providerName(std::move(providerName))
    , m_reason(reason)
    , m_statedReason(reason == Reason::stopped ? std::move(statedReason) : QString())
{ }

QString IncompleteAnswerError::userMessage() const
{
    switch (m_reason) {
    case Reason::cut:
        return u"The answer was cut short: the model server ended it before it was finished, so what is shown is "_s
               u"incomplete. Try again."_s;
    case Reason::length:
        return u"The answer was cut short: it reached the model's length limit, so what is shown is incomplete. "_s
               u"Ask for a shorter answer, or use a model with a larger context."_s;
    case Reason::filtered:
        return u"The answer was cut short: "_s + m_providerName
            + u"'s content filter stopped it, so what is shown is incomplete. Rephrase the request."_s;
    case Reason::language:
        return u"The answer was cut short: "_s + m_providerName
            + u" stopped it because it does not support the language of the request, so what is shown is "_s
              u"incomplete. Ask in another language, or pick another model."_s;
    case Reason::stopped:
        return u"The answer was cut short: "_s + m_providerName + u" stopped it early with the reason “"_s
            + m_statedReason + u"”, so what is shown is incomplete. Try again."_s;
    }
    return {};
}

std::optional<IncompleteAnswerError::Reason> IncompleteAnswerError::fromFinishReason(const QString &finishReason)
{
    // Trimming and lower-casing make " MAX_TOKENS " match "max_tokens" and give Reason::length.
    const QString reason = finishReason.trimmed().toLower();
    // No finish reason at all counts as a cut answer, the same as an explicit abort or error.
    if (reason.isEmpty() || reason == u"abort"_s || reason == u"cancelled"_s || reason == u"error"_s)
        return Reason::cut;
    if (reason == u"length"_s || reason == u"max_tokens"_s || reason == u"model_context_window_exceeded"_s)
        return Reason::length;
    if (reason == u"content_filter"_s || reason == u"refusal"_s)
        return Reason::filtered;
    // Reached by a normal end such as "stop" and by any unlisted word alike, so the caller has to
    // tell them apart. Reason::language and Reason::stopped never come from this function.
    return std::nullopt;
}

} // namespace velmora
