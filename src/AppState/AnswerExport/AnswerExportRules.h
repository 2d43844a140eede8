#pragma once

#include "Models/DocumentExport.h"
#include "Platform/Async/Errors.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace velmora::appstate {

using velmora::DocumentExport;

// Why an answer export could not be prepared; userMessage() is what the user reads.
class AssistantAnswerExportError final : public Error
{
public:
    enum class Code {
        noAnswer,
        answerStillStreaming,
        answerChanged,
    };
    explicit AssistantAnswerExportError(Code code);
    Code code() const { return m_code; }
    QString userMessage() const override;

private:
    Code m_code;
};

// An https web address with a host and no user info; none for anything else.
std::optional<QUrl> safeExternalWebURL(const QString &text);
// The first https link to a Notion page in a connector's reply.
std::optional<QUrl> firstNotionURL(const QString &text);

} // namespace velmora::appstate
