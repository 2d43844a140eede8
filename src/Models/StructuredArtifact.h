#pragma once

#include "Models/SummaryArtifact.h"
#include "Models/TasksArtifact.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace velmora {

// Either result of the structured buttons. Not coded itself; only its payloads are.
class StructuredArtifact final
{
public:
    enum class Case { tasks, summary };

    static StructuredArtifact tasks(TasksArtifact artifact) { return StructuredArtifact(std::move(artifact)); }
    static StructuredArtifact summary(SummaryArtifact artifact) { return StructuredArtifact(std::move(artifact)); }

    Case kind() const { return m_payload.index() == 0 ? Case::tasks : Case::summary; }
    // The payload of that case, or null for the other one.
    const TasksArtifact *tasksArtifact() const { return std::get_if<TasksArtifact>(&m_payload); }
    const SummaryArtifact *summaryArtifact() const { return std::get_if<SummaryArtifact>(&m_payload); }

    bool operator==(const StructuredArtifact &) const = default;

private:
    explicit StructuredArtifact(TasksArtifact artifact)
        : m_payload(std::move(artifact))
    { }
    explicit StructuredArtifact(SummaryArtifact artifact)
        : m_payload(std::move(artifact))
    { }

    std::variant<TasksArtifact, SummaryArtifact> m_payload;
};

namespace artifact_reply {

inline bool isNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The text from the reply's first "{" through its last "}", as UTF-8; nothing when there is no
// "{" or no "}" after it. Prose and code fences around the object fall away; nothing else is
// repaired.
std::optional<QByteArray> objectText(const QString &reply);

// Decodes `T::fromJson` from objectText(reply); any syntax, type or shape failure gives nothing.
template<typename T> std::optional<T> decode(const QString &reply)
{
    const auto text = objectText(reply);
    if (!text)
        return std::nullopt;
    try {
        return T::fromJson(json::parse(*text));
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// The same for an array: from the first "[" through the last "]".
std::optional<QByteArray> arrayText(const QString &reply);

} // namespace artifact_reply

} // namespace velmora
