#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// A one-tap assistant request: a chip with an emoji icon and a short label that sends a fixed
// prompt about the live call. Built-in prompts have a fixed word as id; the user's own prompts
// have "custom-" followed by a UUID's text form.
struct QuickPrompt
{
    QString id;
    QString icon;
    QString title;
    std::optional<QString> shortTitle;
    QString tooltip;
    QString prompt;
    bool isCustom = false;

    bool operator==(const QuickPrompt &) const = default;

    // "custom-": the id prefix of a prompt the user made (compared exactly, case-sensitive).
    static QString customIDPrefix();
    // Whether `id` begins with the custom prefix.
    static bool hasCustomID(const QString &id);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // A missing or null `isCustom` is inferred from the id; a present value wins.
    static QuickPrompt fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// The sixteen built-in prompts, in their fixed order; every one has isCustom false.
namespace QuickPrompts {
const QList<QuickPrompt> &all();
} // namespace QuickPrompts

// Digit shortcuts (Ctrl+digit in the command menu, the digit on the chip) of six built-in prompts.
namespace PromptShortcuts {
// "answer", "whattoask", "unresolved", "agenda", "tasks", "brainstorm".
const QStringList &digitOrder();
// The 1-based position of `id` in digitOrder() (exact match), else none.
std::optional<int> digit(const QString &id);
} // namespace PromptShortcuts

// The user's prompts as stored under the settings entry "prompts.custom" (a JSON array of quick
// prompts). Unlike a plain array decode, one undecodable element does not lose the list: the
// elements that decode are kept, and the raw elements that do not are carried along unchanged and
// written back after the user's prompts, so a later build that can read them still finds them.
// A stored document that is not a JSON array at all is never overwritten: write() refuses.
class StoredCustomPrompts final
{
public:
    // Nothing stored yet.
    StoredCustomPrompts() = default;
    explicit StoredCustomPrompts(QList<QuickPrompt> prompts);

    // "prompts.custom".
    static QString settingsKey();

    // Never throws. Empty data reads as an empty, writable list.
    static StoredCustomPrompts read(const QByteArray &data, const CodingOptions &options = {});
    static StoredCustomPrompts fromJson(const QJsonValue &value, const CodingOptions &options = {});

    const QList<QuickPrompt> &prompts() const { return m_prompts; }
    // Replaces the user's prompts; the undecodable raw elements stay.
    void setPrompts(QList<QuickPrompt> prompts) { m_prompts = std::move(prompts); }
    // The raw elements that did not decode, in their stored order.
    const QJsonArray &undecodable() const { return m_undecodable; }
    // False when the stored document was not a JSON array: writing it back would destroy it.
    bool isWritable() const { return m_writable; }

    // The prompts followed by the undecodable raw elements.
    QJsonArray toJson(const CodingOptions &options = {}) const;
    // The bytes to store, or none when the stored document could not be read (keep it as it is).
    std::optional<QByteArray> write(const CodingOptions &options = {}) const;

private:
    QList<QuickPrompt> m_prompts;
    QJsonArray m_undecodable;
    bool m_writable = true;
};

} // namespace velmora
