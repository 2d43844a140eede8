#pragma once

#include "Models/SummaryArtifact.h"
#include "Models/TasksArtifact.h"

#include <QList>
#include <QString>

#include <optional>

// The checks a structured artefact passes before it is shown: quotes occur in the transcript word
// for word (after normalize), owners were mentioned in the call or are an explicit unknown-owner
// flag, a TL;DR has one to three bullets, continuity statuses come from a closed set. Pure.
namespace velmora::ArtifactValidator {

// One failed rule: the field path (`actions[2].owner`) and what is wrong.
struct Violation
{
    QString field;
    QString message;

    // "field: message".
    QString text() const { return field + QStringLiteral(": ") + message; }

    bool operator==(const Violation &) const = default;
};

// Lower-cased, without quote marks, apostrophes, grave accents and ellipses, white space runs as
// one space, and no white space or punctuation at either end.
QString normalize(const QString &text);

// Absent or empty, a flag beginning with "[", "OPEN", or mentioned in the transcript as whole
// words (the whole owner, or a first word of three or more characters).
bool ownerIsGrounded(const std::optional<QString> &owner, const QString &transcript);

QList<Violation> validate(const TasksArtifact &tasks, const QString &transcript);
QList<Violation> validate(const SummaryArtifact &summary, const QString &transcript);

// Drops what cannot be verified instead of showing it unchecked; does not re-validate.
TasksArtifact downgrade(const TasksArtifact &tasks, const QString &transcript);
SummaryArtifact downgrade(const SummaryArtifact &summary, const QString &transcript);

} // namespace velmora::ArtifactValidator
