#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// How a workflow app is reached.
struct WorkflowConnectionKind
{
    enum Value { mcp, api, ai, local };
    Value value;
    constexpr WorkflowConnectionKind(Value v)
        : value(v)
    { }
    QString rawValue() const;
    static std::optional<WorkflowConnectionKind> fromRawValue(const QString &raw);
    static QList<WorkflowConnectionKind> allCases();
    friend bool operator==(WorkflowConnectionKind, WorkflowConnectionKind) = default;
};
size_t qHash(WorkflowConnectionKind kind, size_t seed = 0) noexcept;

// The app a workflow step works with; `id` is a short prefix, a colon and a name.
struct WorkflowApp
{
    QString id;
    QString name;
    QString symbol; // name of the symbol image shown beside the app
    WorkflowConnectionKind kind = WorkflowConnectionKind::local;

    bool operator==(const WorkflowApp &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static WorkflowApp fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};
// Combines id, name, symbol and the kind's raw text, in that order.
size_t qHash(const WorkflowApp &app, size_t seed = 0) noexcept;

// One line of the trace shown while the assistant answers.
struct WorkflowStep
{
    struct Status
    {
        enum Value { pending, running, succeeded, skipped, failed, cancelled, noResults };
        Value value;
        constexpr Status(Value v)
            : value(v)
        { }
        QString rawValue() const;
        static std::optional<Status> fromRawValue(const QString &raw);
        static QList<Status> allCases();
        friend bool operator==(Status, Status) = default;
    };

    qint64 id = 0; // identity within one answer's trace
    QString label;
    Status status = Status::pending;
    std::optional<WorkflowApp> app;
    std::optional<QString> tool; // the connector tool the step calls
    std::optional<QString> detail; // a short note on the outcome

    bool operator==(const WorkflowStep &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static WorkflowStep fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};
size_t qHash(WorkflowStep::Status status, size_t seed = 0) noexcept;

} // namespace velmora
