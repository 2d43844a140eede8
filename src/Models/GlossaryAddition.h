#pragma once

#include <QString>

#include <optional>

// Whether one more term can go into the user's vocabulary as one term that every engine reads.
namespace velmora::Glossary {

// Why a term cannot be added whole: blank; longer than 80 characters (grapheme clusters), which
// the term list would skip; holding a comma, semicolon or line break, which would split it into
// several terms; or the vocabulary already lists 200 terms, the most the term list keeps.
enum class AdditionRefusal { blank, tooLong, splits, full };

std::optional<AdditionRefusal> additionRefusal(const QString &term, const QString &vocabulary);
// The sentence that tells the user why `term` was not added.
QString additionRefusalMessage(AdditionRefusal refusal, const QString &term);
// The vocabulary with `term` (trimmed) at its end, after a line feed unless the text is blank.
QString appendingTerm(const QString &vocabulary, const QString &term);

} // namespace velmora::Glossary
