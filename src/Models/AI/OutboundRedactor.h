#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Masks secrets and personal identifiers in a text before it leaves the app for a language
// model (or is stored or shown): every masked item becomes "[redacted]". Pure and stateless; safe
// from any thread. Detection is heuristic and local.
namespace velmora::OutboundRedactor {

// What an item was recognised as.
struct FindingKind
{
    enum Value { paymentCard, apiKey, governmentID, credential, userTerm };
    Value value;
    constexpr FindingKind(Value v)
        : value(v)
    { }
    QString rawValue() const; // "paymentCard", "apiKey", "governmentID", "credential", "userTerm"
    static std::optional<FindingKind> fromRawValue(const QString &raw);
    static QList<FindingKind> allCases();
    // "card number", "API key", "ID number", "credential", "blocked term"; with "s" when count != 1.
    QString label(qint64 count = 1) const;
    friend bool operator==(FindingKind, FindingKind) = default;
};

struct Finding
{
    FindingKind kind;
    // What was removed; for a private key block the fixed text "PRIVATE KEY block".
    QString matched;

    bool operator==(const Finding &) const = default;
};

struct Result
{
    QString text;
    QList<Finding> findings; // in the order of the passes

    bool operator==(const Result &) const = default;
};

// "[redacted]".
QString marker();

// The passes, in order, each on the text the previous one left: the user's terms (trimmed, more
// than two characters, without regard to letter case, longer terms first, never inside a marker);
// private key blocks (also one cut off before its end line); card numbers written with spaces;
// every white-space separated token (vendor key prefixes, JSON web tokens, card numbers, social
// security numbers, also as the value of a "name=value" token); national insurance and SNILS
// numbers; values of labelled credentials ("password: …", "api_key=…", "Bearer …"). A text with
// nothing to mask comes back unchanged. Never fails.
Result redact(const QString &text, const QStringList &userTerms);

bool passesLuhn(const QString &digits);
bool isPaymentCard(const QString &text);
bool isJWT(const QString &text);
bool isGovernmentID(const QString &text);

} // namespace velmora::OutboundRedactor
