/*
 * Carries reply-format wishes along a TaskContext and remembers which formats a server has turned
 * down. asking() and sending() bind a schema or a response_format object to a derived context, and
 * wanted() and toSend() read them back. For an address, formFor() picks the form, isRefusal()
 * judges a failure and noteRefused() moves the server on. The refusal table is shared by the whole
 * process under a mutex.
 */
#include "AI/StructuredReply.h"

#include "Config/ConfigSelection.h"
#include "Net/LLMError.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::StructuredReply {

namespace {

const TaskLocal<std::shared_ptr<const ReplySchema>> wantedSchema { nullptr };
const TaskLocal<QJsonObject> sentFormat {};

struct Refusals
{
    std::mutex lock;
    // How many forms, in order, each server refused.
    QHash<QString, int> refused;
};

// The order is the fallback order. A server's refusal count doubles as the index of its next form:
// 0 gives jsonSchema, 1 gives jsonObject, and 2 is past the end and means none.
constexpr ReplySchema::Form forms[] = { ReplySchema::Form::jsonSchema, ReplySchema::Form::jsonObject };

Refusals &refusals()
{
    static Refusals registry;
    return registry;
}

QString serverKey(const QString &address)
{
    return Config::lmStudioURL(u"chat/completions"_s, address).toString();
}

} // namespace

TaskContext asking(const TaskContext &context, ReplySchema schema)
{
    return wantedSchema.bind(context, std::make_shared<const ReplySchema>(std::move(schema)));
}

std::shared_ptr<const ReplySchema> wanted(const TaskContext &context)
{
    return wantedSchema.get(context);
}

TaskContext sending(const TaskContext &context, QJsonObject responseFormat)
{
    return sentFormat.bind(context, std::move(responseFormat));
}

QJsonObject toSend(const TaskContext &context)
{
    return sentFormat.get(context);
}

bool isRefusal(const std::exception_ptr &failure)
{
    try {
        // Rethrowing is the standard way to look inside an exception_ptr; failure must not be
        // null.
        std::rethrow_exception(failure);
    } catch (const LLMError &error) {
        if (error.kind() != LLMError::Kind::http)
            return false;
        // An error object inside the stream arrives as 502.
        const int status = error.httpStatus();
        if (status != 400 && status != 422 && status != 500 && status != 502)
            return false;
        static const QRegularExpression names(u"response_format|json_schema|json schema|schema|grammar"_s,
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        return names.match(error.bodyText()).hasMatch();
    } catch (...) {
        return false;
    }
}

std::optional<ReplySchema::Form> formFor(const QString &address)
{
    Refusals &registry = refusals();
    std::lock_guard guard(registry.lock);
    const int refused = registry.refused.value(serverKey(address), 0);
    if (refused >= int(std::size(forms)))
        return std::nullopt;
    return forms[refused];
}

void noteRefused(const QString &address, ReplySchema::Form form)
{
    Refusals &registry = refusals();
    std::lock_guard guard(registry.lock);
    // operator[] starts an unknown server at 0. Refusing jsonSchema gives max(0, 0 + 1) = 1;
    // refusing jsonObject gives 2, and a late jsonSchema refusal then leaves it at 2.
    int &refused = registry.refused[serverKey(address)];
    // Two requests refused side by side move the server on once.
    refused = std::max(refused, int(std::find(std::begin(forms), std::end(forms), form) - std::begin(forms)) + 1);
}

void forgetRefusals()
{
    Refusals &registry = refusals();
    std::lock_guard guard(registry.lock);
    registry.refused.clear();
}

} // namespace velmora::StructuredReply
