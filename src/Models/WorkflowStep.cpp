/*
 * Turns workflow steps, their apps and the two enum wrappers into JSON and back, and hashes them
 * for use as keys. A step nests its app under "app", passing the same options down. Each pair of
 * toJson and fromJson shares its key names by repetition, so a key changed in one has to change in
 * the other.
 */
#include "Models/WorkflowStep.h"
#include "Models/Coding/RawValueEnum.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString WorkflowConnectionKind::rawValue() const
{
    switch (value) {
    case mcp:
        return u"mcp"_s;
    case api:
        return u"api"_s;
    case ai:
        return u"ai"_s;
    case local:
        return u"local"_s;
    }
    // Every enumerator returns above, so a new one needs its own case: reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

std::optional<WorkflowConnectionKind> WorkflowConnectionKind::fromRawValue(const QString &raw)
{
    return enumFromRawValue<WorkflowConnectionKind>(raw);
}

QList<WorkflowConnectionKind> WorkflowConnectionKind::allCases()
{
    return { mcp, api, ai, local };
}

size_t qHash(WorkflowConnectionKind kind, size_t seed) noexcept
{
    return qHash(kind.rawValue(), seed);
}

QString WorkflowStep::Status::rawValue() const
{
    switch (value) {
    case pending:
        return u"pending"_s;
    case running:
        return u"running"_s;
    case succeeded:
        return u"succeeded"_s;
    case skipped:
        return u"skipped"_s;
    case failed:
        return u"failed"_s;
    case cancelled:
        return u"cancelled"_s;
    case noResults:
        return u"noResults"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<WorkflowStep::Status> WorkflowStep::Status::fromRawValue(const QString &raw)
{
    return enumFromRawValue<Status>(raw);
}

QList<WorkflowStep::Status> WorkflowStep::Status::allCases()
{
    // Kept by hand in the order of the enum; a status added there has to be added here too.
    return { pending, running, succeeded, skipped, failed, cancelled, noResults };
}

size_t qHash(WorkflowStep::Status status, size_t seed) noexcept
{
    return qHash(status.rawValue(), seed);
}

QJsonObject WorkflowApp::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id).set(u"name"_s, name).set(u"symbol"_s, symbol).setEnum(u"kind"_s, kind);
    return writer.object();
}

WorkflowApp WorkflowApp::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The members are filled by position, so the reads must follow the order in which WorkflowApp
    // declares them; swapping two of the texts would still compile.
    return WorkflowApp { reader.string(u"id"_s), reader.string(u"name"_s), reader.string(u"symbol"_s),
        reader.enumeration<WorkflowConnectionKind>(u"kind"_s) };
}

size_t qHash(const WorkflowApp &app, size_t seed) noexcept
{
    // Covers the same four fields that equality compares, so equal apps hash alike under one seed.
    return qHashMulti(seed, app.id, app.name, app.symbol, app.kind.rawValue());
}

QJsonObject WorkflowStep::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id).set(u"label"_s, label).setEnum(u"status"_s, status);
    // A step without an app leaves the key out altogether.
    if (app)
        writer.set(u"app"_s, QJsonValue(app->toJson(options)));
    writer.setOptional(u"tool"_s, tool).setOptional(u"detail"_s, detail);
    return writer.object();
}

WorkflowStep WorkflowStep::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    WorkflowStep step;
    // The plain readers serve id, label and status; the optional ones serve the members that may
    // be absent.
    step.id = reader.integer(u"id"_s);
    step.label = reader.string(u"label"_s);
    step.status = reader.enumeration<Status>(u"status"_s);
    step.app = reader.optionalValue(u"app"_s, &WorkflowApp::fromJson);
    step.tool = reader.optionalString(u"tool"_s);
    step.detail = reader.optionalString(u"detail"_s);
    return step;
}

} // namespace velmora
