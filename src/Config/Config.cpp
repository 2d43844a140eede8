// The JSON-valued settings: the saved context sets and the user's quick prompts.
#include "Config.h"

#include "Log.h"
#include "Models/ContextSet.h"
#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
// The plain JSON coder's settings: no special date or key handling.
const CodingOptions plainCoding { DateStrategy::ReferenceSeconds };

// What "prompts.custom" holds.
StoredCustomPrompts storedCustomPrompts(const UserDefaults &defaults)
{
    // An absent key gives a default-constructed value, which keeps "nothing stored yet" apart from
    // the unreadable case at the end, so a first write sets nothing aside.
    if (!defaults.contains(Config::Keys::customPrompts))
        return {};
    if (const std::optional<QByteArray> bytes = defaults.data(Config::Keys::customPrompts))
        return StoredCustomPrompts::read(*bytes, plainCoding);
    // A value of another kind is as unreadable as a document that is not an array: kept, never
    // overwritten.
    return StoredCustomPrompts::fromJson(QJsonValue(true), plainCoding);
}

} // namespace

namespace Config {

// A list that is not a list must neither be lost nor lock every later write out: its value moves,
// kind and bytes as they were, to a sibling key no earlier copy took.
QString keepUnreadableAside(UserDefaults &defaults, const QString &key)
{
    QString aside = key + u".unreadable"_s;
    // Stops at the first free key, so an earlier copy is never overwritten. With
    // "context.sets.unreadable" and "context.sets.unreadable-2" both taken, the result is
    // "context.sets.unreadable-3".
    for (int n = 2; defaults.contains(aside); ++n)
        aside = key + u".unreadable-%1"_s.arg(n);
    // The value under `key` stays in place until the caller writes over it, so a second call
    // before that write makes a second copy.
    defaults.setObject(aside, defaults.object(key));
    qCWarning(Log::general).nospace() << "event=settings_list_unreadable key=" << key << " kept=" << aside
                                      << " reason=stored_value_not_a_list";
    return aside;
}

std::optional<QString> ownerScopedKey(const QString &prefix, const std::optional<QString> &ownerID)
{
    static const QString localDeviceOwner = u"local-device"_s;
    static const QString accountPrefix = u"account:"_s;
    if (!ownerID)
        return std::nullopt;
    // Trimming comes before the checks and the encoding, so " account:7 " and "account:7" lead to
    // the same key. Case is kept, so ids that differ in case get different keys.
    const QString owner = text::trimmed(*ownerID);
    // The size check refuses a bare "account:", which names no owner.
    const bool account = owner.startsWith(accountPrefix) && owner.size() > accountPrefix.size();
    if (owner != localDeviceOwner && !account)
        return std::nullopt;
    // The encoding is reversible, so two different owners cannot share a key, and its output holds
    // only letters, digits, "-" and "_". "local-device" becomes "bG9jYWwtZGV2aWNl".
    const QByteArray encoded = owner.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return prefix + QString::fromLatin1(encoded);
}

std::optional<std::pair<QString, QString>> ownerListMove(
    const QString &prefix, const QString &from, const QString &to, UserDefaults &defaults)
{
    const std::optional<QString> source = ownerScopedKey(prefix, from);
    const std::optional<QString> target = ownerScopedKey(prefix, to);
    // The keys are compared, not the ids as passed, because ids that differ only in outer blanks
    // spell one owner, and a move onto the same key has nothing to do.
    if (!source || !target || *source == *target)
        return std::nullopt;
    // An absent source passes this check and still gives a pair, so the caller has to expect a
    // source key that holds nothing.
    if (defaults.contains(*source) && !defaults.stringList(*source))
        keepUnreadableAside(defaults, *source);
    return std::pair { *source, *target };
}

QString contextSetsKey()
{
    return Keys::contextSets;
}

StoredContextSets storedContextSets(const UserDefaults &defaults)
{
    StoredContextSets stored;
    const QString key = contextSetsKey();
    if (!defaults.contains(key))
        return stored;
    const std::optional<QByteArray> bytes = defaults.data(key);
    // Empty data holds nothing that a write could lose.
    if (bytes && bytes->isEmpty())
        return stored;
    // Starts as JSON null and stays so when the value is not data or does not parse. Both cases,
    // and valid JSON of another shape such as an object, are then caught by the one array check
    // below.
    QJsonValue document;
    try {
        if (bytes)
            document = json::parse(*bytes);
    } catch (const DecodingError &) { }
    if (!document.isArray()) {
        stored.unreadable = true;
        return stored;
    }
    const QJsonArray elements = document.toArray();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        try {
            stored.sets.append(ContextSet::fromJson(elements.at(i), plainCoding, u"[%1]"_s.arg(i)));
        } catch (const DecodingError &error) {
            qCWarning(Log::general).nospace()
                << "event=context_set_undecodable index=" << i << " path=" << error.path();
            // Only the element is kept, not its position. A stored [A, bad, B] reads as sets A and
            // B, and the next write stores [A, B, bad].
            stored.undecodable.append(elements.at(i));
        }
    }
    return stored;
}

QList<ContextSet> contextSets(const UserDefaults &defaults)
{
    return storedContextSets(defaults).sets;
}

bool setContextSets(const QList<ContextSet> &sets, UserDefaults &defaults)
{
    // The store is read again because `sets` usually comes from contextSets(), which drops
    // undecodable elements without telling its caller; they can only be recovered from here.
    StoredContextSets stored = storedContextSets(defaults);
    if (stored.unreadable) {
        Config::keepUnreadableAside(defaults, contextSetsKey());
        stored = StoredContextSets {};
    }
    QJsonArray elements;
    for (const ContextSet &set : sets)
        elements.append(set.toJson(plainCoding));
    for (const QJsonValue &kept : stored.undecodable)
        elements.append(kept);
    defaults.setData(contextSetsKey(), json::serialize(elements));
    return true;
}

QList<QuickPrompt> customPrompts(const UserDefaults &defaults)
{
    return storedCustomPrompts(defaults).prompts();
}

CustomPromptsReadState customPromptsReadState(const UserDefaults &defaults)
{
    const StoredCustomPrompts stored = storedCustomPrompts(defaults);
    if (!stored.isWritable())
        return CustomPromptsReadState::unreadable;
    return stored.undecodable().isEmpty() ? CustomPromptsReadState::readable : CustomPromptsReadState::partlyReadable;
}

bool setCustomPrompts(const QList<QuickPrompt> &prompts, UserDefaults &defaults)
{
    StoredCustomPrompts stored = storedCustomPrompts(defaults);
    if (!stored.isWritable()) {
        // The copy has to come before the write below, which replaces the only other instance of
        // the value.
        Config::keepUnreadableAside(defaults, Keys::customPrompts);
        stored = StoredCustomPrompts {};
    }
    stored.setPrompts(prompts);
    // When the prompts cannot be written out, the stored value is left untouched, though a copy
    // set aside above remains.
    const std::optional<QByteArray> bytes = stored.write(plainCoding);
    if (!bytes)
        return false;
    defaults.setData(Keys::customPrompts, *bytes);
    return true;
}

} // namespace Config

} // namespace velmora
