#pragma once

#include "Models/AI/ReplySchema.h"
#include "Platform/Async/TaskContext.h"

#include <exception>
#include <memory>
#include <optional>

namespace velmora {

// A structured request names the schema of the reply it reads; the local route asks the server
// for it in `response_format`, so a small model on an OpenAI-compatible local server (llama.cpp's,
// LM Studio, vLLM, Ollama) is held to JSON the reader takes. Cloud routes never send it. A server
// that refuses OpenAI's form is asked in JSON mode with the schema beside it, and one that refuses
// that too gets the request without either; what a server refused is not asked of it again while
// the app runs.
namespace StructuredReply {

// `context` for a request whose reply must follow `schema`.
TaskContext asking(const TaskContext &context, ReplySchema schema);
// The schema the request asked for, if any.
std::shared_ptr<const ReplySchema> wanted(const TaskContext &context);

// What the OpenAI-compatible client puts into this one request as `response_format`: set by the
// local route only, for one attempt (empty sends nothing).
TaskContext sending(const TaskContext &context, QJsonObject responseFormat);
QJsonObject toSend(const TaskContext &context);

// The server's answer refuses the field: a 400, 422 or 500, or an error in the stream before any
// answer, whose text names response_format, json_schema, the schema or the grammar made from it.
bool isRefusal(const std::exception_ptr &failure);

// The form to ask the server at `address` (its chat endpoint, however the address was written)
// for, none once it refused both, for this run of the app.
std::optional<ReplySchema::Form> formFor(const QString &address);
// The server refused `form`: the next form from now on.
void noteRefused(const QString &address, ReplySchema::Form form);
// Tests start from servers not yet tried.
void forgetRefusals();

} // namespace StructuredReply

} // namespace velmora
