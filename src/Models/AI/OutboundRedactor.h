#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Replaces sensitive spans of a text with "[redacted]" before the text is stored, shown or sent:
// the user's own terms and the secrets and personal identifiers the redactor recognises itself.
namespace velmora::OutboundRedactor {

// What a span was recognised as.
struct FindingKind
{
    enum Value { userTerm, privateKey, paymentCard, apiKey, webToken, governmentIdentifier, labelledCredential };
    Value value;
    constexpr FindingKind(Value v)
        : value(v)
    { }
    QString rawValue() const;
    static std::optional<FindingKind> fromRawValue(const QString &raw);
    static QList<FindingKind> allCases();
    friend bool operator==(FindingKind, FindingKind) = default;
};

struct Finding
{
    FindingKind kind;
    QString matchedText;

    bool operator==(const Finding &) const = default;
};

struct Result
{
    QString text;
    QList<Finding> findings; // in text order

    bool operator==(const Result &) const = default;
};

// "[redacted]".
QString marker();

// Each occurrence of a user term (trimmed; compared without regard to letter case; terms of two
// characters or fewer are ignored) and each recognised secret becomes the marker. Overlapping spans
// are merged into one marker. A text with nothing to redact comes back unchanged. Never fails.
Result redact(const QString &text, const QStringList &userTerms);

} // namespace velmora::OutboundRedactor
