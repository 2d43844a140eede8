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

// An https web address, without user info, on Google's host or one under it; none for anything
// else: what a Google export may open.
std::optional<QUrl> safeExternalWebURL(const QString &text);
// The first https link in a connector's reply, when it is to a Notion page (Notion's hosts or
// one under them).
std::optional<QUrl> firstNotionURL(const QString &text);

} // namespace velmora::appstate
