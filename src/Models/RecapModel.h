#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The recap's reading of a call's commitments: who owns each, when it is due, and whether it is
// already filed as a tracked task.
namespace RecapModel {

struct Commitment
{
    // A named person, or nobody yet.
    struct Owner
    {
        enum class Kind { person, unassigned };
        Kind kind = Kind::unassigned;
        QString name; // the person's name; empty when unassigned

        static Owner person(QString name) { return { Kind::person, std::move(name) }; }
        static Owner unassigned() { return {}; }
        bool operator==(const Owner &) const = default;
    };

    // A date the call stated, one the model only suggested, or none.
    struct Due
    {
        enum class Kind { stated, suggested, unset };
        Kind kind = Kind::unset;
        QString text; // empty when unset

        static Due stated(QString text) { return { Kind::stated, std::move(text) }; }
        static Due suggested(QString text) { return { Kind::suggested, std::move(text) }; }
        static Due unset() { return {}; }
        bool operator==(const Due &) const = default;
    };

    enum class Filed { tracked, notFiled };

    int id = 0; // its position among the rows it was read from
    QString what;
    Owner whose;
    Due when;
    Filed filed = Filed::notFiled;

    bool operator==(const Commitment &) const = default;
};

// The owner as drafted: blank or the "[OWNER?]" placeholder is nobody.
Commitment::Owner owner(const std::optional<QString> &text);
// The due text as drafted: blank or "[DUE?]" alone is unset; "[DUE?]" before a text is that text
// as a suggestion (its parentheses and "suggest:" dropped); anything else is stated.
Commitment::Due due(const std::optional<QString> &text);

} // namespace RecapModel

} // namespace velmora
