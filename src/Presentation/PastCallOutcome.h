#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct SavedSession;

// What a saved call produced, as titled sections of rows, and its one-line summary. Pure: the
// same call always gives the same outcome (but for the locale's time format of the asked rows).
namespace PastCallOutcome {

struct Item
{
    QString id; // unique within the outcome
    QString title;
    std::optional<QString> detail; // inline Markdown
    std::optional<QString> meta; // the short caption at the end of the title line

    bool operator==(const Item &) const = default;
};

struct Section
{
    QString label; // unique within the outcome
    QList<Item> items; // never empty
    std::optional<QString> note;

    bool operator==(const Section &) const = default;
};

// The label of the section whose rows fold open on their answers.
inline constexpr char16_t askedLabel[] = u"What you asked the AI";

// Decisions (or the ledger as the call saw it), action items, blind spots, open questions, fact
// checks, notes, context used and what was asked, each only when it has rows.
QList<Section> sections(const SavedSession &session);
// Duration, line count and transcription engine, joined by " · "; none when none applies.
std::optional<QString> metaLine(const SavedSession &session);

} // namespace PastCallOutcome

} // namespace velmora
