/*
 * Turns chat exports and pasted transcripts into conversations, and a conversation into text of
 * limited length for a call. A scan runs the UTF-8 bytes through the JSON readers for the two
 * export shapes, then through a reader that looks for speaker labels, and sorts all the finds for
 * display. `scanFile` does this on one shared worker, after reading the file within a size limit
 * and checking its encoding; `scan` and `scanBytes` do it on the calling thread, with nothing to
 * cancel them. Input that fits no shape gives an empty result, not an error. `contextFile` wraps
 * the output of `renderedText` for import.
 */
#include "Context/AIDialogImport.h"

#include "Context/ChatJson.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::AIDialogImport {

namespace {

using chatjson::isArrayOfObjects;

// Read in both directions, by `rawValue` and `fromRawValue`. An enumerator missing here would turn
// into an empty string and could not be read back.
constexpr std::array<std::pair<Source::Value, const char16_t *>, 3> sourceRawValues { {
    { Source::chatGPT, u"chatGPT" },
    { Source::claude, u"claude" },
    { Source::pasted, u"pasted" },
} };

// Conversations keep an empty title as it is; the fallback is put in only for sorting and output,
// so untitled ones sort by this wording.
QString titleOrUntitled(const QString &title)
{
    return title.isEmpty() ? u"Untitled conversation"_s : title;
}

using chatjson::Document;
using chatjson::Value;

// Accepts the array itself or an object wrapping it. A root array of anything but objects ends the
// search at once, and among the wrapper keys the first that holds an array of objects wins.
std::optional<Value> topLevelArray(const Document &document)
{
    const Value root = document.root();
    if (root.isArray())
        return isArrayOfObjects(root) ? std::optional(root) : std::nullopt;
    for (const char *key : { "conversations", "data", "items" })
        if (const Value value = root[key]; isArrayOfObjects(value))
            return value;
    return std::nullopt;
}

// Drawn anew at each parse, so a conversation that falls back to it has a different id after every
// scan.
QString randomID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Role words lower-cased; ASCII ones, nearly all, without the full Unicode mapping.
QString loweredRole(const QString &role)
{
    if (std::all_of(role.cbegin(), role.cend(), [](QChar unit) { return unit.unicode() < 0x80; }))
        return role.toLower();
    return text::lowercased(role);
}

// A missing recipient counts as visible, but one that is present must be exactly "all". Only a
// flag that is true hides a message.
bool isVisibleChatGPTMessage(const Value &message)
{
    if (const std::optional<QString> recipient = message["recipient"].string(); recipient && *recipient != "all"_L1)
        return false;
    return !message["metadata"]["is_visually_hidden_from_conversation"].isTrue();
}

// A "parts" array settles the result even when it yields no text; the "text" field is read only
// when there is no such array.
std::optional<QString> chatGPTText(const Value &content)
{
    if (!content.isObject())
        return std::nullopt;
    if (const Value parts = content["parts"]; parts.isArray()) {
        QList<QString> pieces;
        for (const Value &part : parts.elements()) {
            // Each part gives at most one piece: itself when it is a string, else its "text", else
            // its "transcript". A part with none of these is passed over and the others still
            // count.
            if (std::optional<QString> text = part.string())
                pieces.append(std::move(*text));
            else if (std::optional<QString> inner = part["text"].string())
                pieces.append(std::move(*inner));
            else if (std::optional<QString> transcript = part["transcript"].string())
                pieces.append(std::move(*transcript));
        }
        return text::trimmed(chatjson::joinedLines(pieces));
    }
    if (std::optional<QString> text = content["text"].string())
        return text::trimmed(*text);
    return std::nullopt;
}

std::optional<QDateTime> numericDate(const Value &value)
{
    const std::optional<double> seconds = value.number();
    return seconds ? text::dateFromUnixSeconds(*seconds) : std::nullopt;
}

std::optional<Conversation> chatGPTConversation(const Value &object)
{
    std::optional<QList<Turn>> turns
        = chatjson::mappingMessages<Turn>(object, [](const chatjson::AuthoredMessage &authored) -> std::optional<Turn> {
              // Roles other than these two, such as system or tool, give no turn, and neither does
              // a hidden message or one whose text trims down to nothing.
              const QString lowered = loweredRole(authored.role);
              if (lowered != "user"_L1 && lowered != "assistant"_L1)
                  return std::nullopt;
              if (!isVisibleChatGPTMessage(authored.message))
                  return std::nullopt;
              std::optional<QString> text = chatGPTText(authored.message["content"]);
              if (!text || text->isEmpty())
                  return std::nullopt;
              return Turn { lowered == "user"_L1 ? Speaker::person : Speaker::assistant, std::move(*text) };
          });
    // An object without usable turns is not returned, yet `scanUtf8` still recognises it by its
    // "mapping" and can report it as textless.
    if (!turns || turns->isEmpty())
        return std::nullopt;
    Conversation conversation;
    conversation.turns = std::move(*turns);
    conversation.updated = numericDate(object["update_time"]);
    if (!conversation.updated)
        conversation.updated = numericDate(object["create_time"]);
    const std::optional<QString> title = object["title"].string();
    // The id falls back from "id" to "conversation_id", then to the title, and to a random one
    // last.
    std::optional<QString> id = object["id"].string();
    if (!id)
        id = object["conversation_id"].string();
    if (!id)
        id = title;
    conversation.id = id ? *id : randomID();
    conversation.title = title.value_or(QString());
    conversation.source = Source::chatGPT;
    return conversation;
}

// Prefers the text blocks of "content". When there are none, or they trim down to nothing, the
// message's own "text" is used, which may also be empty.
QString claudeText(const Value &message)
{
    if (const Value content = message["content"]; isArrayOfObjects(content)) {
        QList<QString> pieces;
        for (const Value &block : content.elements()) {
            // A block without a "type" gives an empty optional, which equals no string, so it is
            // skipped like a block of another type.
            if (block["type"].string() != u"text"_s)
                continue;
            if (std::optional<QString> text = block["text"].string())
                pieces.append(std::move(*text));
        }
        if (QString joined = text::trimmed(chatjson::joinedLines(pieces)); !joined.isEmpty())
            return joined;
    }
    return text::trimmed(message["text"].string().value_or(QString()));
}

std::optional<QDateTime> isoDate(const Value &value)
{
    const std::optional<QString> text = value.string();
    if (!text)
        return std::nullopt;
    // The parser either demands or refuses fractional seconds, so both modes are tried: a time
    // ending in 10:00:00.123Z passes the first, 10:00:00Z the second.
    if (std::optional<QDateTime> date = text::internetDateTime(*text, text::FractionalSeconds::required))
        return date;
    return text::internetDateTime(*text, text::FractionalSeconds::refused);
}

std::optional<Conversation> claudeConversation(const Value &object)
{
    const std::optional<QList<Value>> messages = chatjson::chatMessages(object);
    if (!messages)
        return std::nullopt;
    Conversation conversation;
    // A message with no sender, another sender or no text is skipped on its own; the conversation
    // is given up only when no turn is left.
    for (const Value &message : *messages) {
        const std::optional<QString> sender = message["sender"].string();
        if (!sender)
            continue;
        const QString lowered = loweredRole(*sender);
        if (lowered != "human"_L1 && lowered != "assistant"_L1)
            continue;
        QString text = claudeText(message);
        if (text.isEmpty())
            continue;
        conversation.turns.append({ lowered == "human"_L1 ? Speaker::person : Speaker::assistant, std::move(text) });
    }
    if (conversation.turns.isEmpty())
        return std::nullopt;
    const std::optional<QString> name = object["name"].string();
    std::optional<QString> id = object["uuid"].string();
    if (!id)
        id = name;
    conversation.id = id ? *id : randomID();
    conversation.title = name.value_or(QString());
    conversation.updated = isoDate(object["updated_at"]);
    // Reached also when "updated_at" is present but cannot be parsed. With neither date the
    // conversation sorts among the undated ones.
    if (!conversation.updated)
        conversation.updated = isoDate(object["created_at"]);
    conversation.source = Source::claude;
    return conversation;
}

// Elements the reader does not accept are dropped. A scan calls this once per reader on the same
// array, so each reader picks out its own shape, even from a mixed array.
template<typename Reader> QList<Conversation> conversationsOf(const Value &array, Reader read)
{
    QList<Conversation> found;
    for (const Value &element : array.elements())
        if (std::optional<Conversation> conversation = read(element))
            found.append(std::move(*conversation));
    return found;
}

// Whether the line's first `length` bytes, all ASCII, end at a character boundary: a combining mark
// or joiner right after the label's colon makes one character of the two, and the label no match.
bool endsAtCharacterBoundary(QByteArrayView line, qsizetype length)
{
    // At the end of the line or before an ASCII byte nothing can join the colon, so the costlier
    // grapheme search runs only for other bytes.
    if (length >= line.size() || uchar(line.at(length)) < 0x80)
        return true;
    // Decodes the label's last byte and up to eight bytes after it, enough for the whole next
    // character. Position 1 lies between the two: for a colon followed by a combining accent the
    // finder sees one grapheme, so there is no boundary.
    const QString around = QString::fromUtf8(line.sliced(length - 1, std::min<qsizetype>(line.size() - length + 1, 9)));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
    finder.setPosition(1);
    return finder.isAtBoundary();
}

// The label opening this line (spaces and tabs already trimmed), compared as the lower-cased line
// would be: no character outside ASCII lower-cases to a label's letters followed by its colon.
std::optional<std::pair<Speaker, qsizetype>> labelOf(QByteArrayView line)
{
    // Compares bytes with UTF-16 units one to one, so the labels must be ASCII. They must also be
    // lower-case, as only the line's letters are lowered.
    const auto matches = [&](QStringView label) {
        if (line.size() < label.size())
            return false;
        for (qsizetype index = 0; index < label.size(); ++index) {
            char unit = line.at(index);
            if (unit >= 'A' && unit <= 'Z')
                unit = char(unit - 'A' + 'a');
            if (char16_t(uchar(unit)) != label.at(index).unicode())
                return false;
        }
        return endsAtCharacterBoundary(line, label.size());
    };
    // Person labels are tried first. The label's size is also its length in bytes, which lets the
    // caller cut it off the line.
    for (const QStringView label : personLabels)
        if (matches(label))
            return std::pair(Speaker::person, label.size());
    for (const QStringView label : assistantLabels)
        if (matches(label))
            return std::pair(Speaker::assistant, label.size());
    return std::nullopt;
}

// The UTF-8 forms of the space separators (Unicode category Zs) beyond the ASCII space.
constexpr std::array<std::string_view, 16> wideSpaces { "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80" };

// The length of the space or tab that `line` starts (or, with `atEnd`, ends) with; 0 for none.
qsizetype spaceLength(QByteArrayView line, bool atEnd)
{
    if (line.isEmpty())
        return 0;
    const char edge = atEnd ? line.back() : line.front();
    if (edge == ' ' || edge == '\t')
        return 1;
    // No multi-byte UTF-8 form starts or ends with a byte below 0x80, so this settles most lines
    // at either end without trying the wide forms.
    if (uchar(edge) < 0x80)
        return 0;
    const auto matches = [&](std::string_view space) {
        const QByteArrayView form(space.data(), qsizetype(space.size()));
        return atEnd ? line.endsWith(form) : line.startsWith(form);
    };
    for (const std::string_view space : wideSpaces)
        if (matches(space))
            return qsizetype(space.size());
    return 0;
}

// Spaces and tabs off both ends, as the lines of a transcript are compared: every space separator
// counts, line breaks do not.
QByteArrayView trimmedSpacesAndTabs(QByteArrayView line)
{
    // Each pass removes one separator by its length in bytes, two for a no-break space and three
    // for an ideographic one, and stops at 0, which an emptied line also gives.
    while (const qsizetype length = spaceLength(line, false))
        line = line.sliced(length);
    while (const qsizetype length = spaceLength(line, true))
        line.chop(length);
    return line;
}

// Uses the first non-empty line of the person's first turn. A line of 60 characters stays whole;
// one of 61 is cut to 57 plus the ellipsis, 58 in all.
QString pastedTitle(const QList<Turn> &turns)
{
    const auto person
        = std::find_if(turns.begin(), turns.end(), [](const Turn &turn) { return turn.speaker == Speaker::person; });
    if (person == turns.end())
        return {};
    QString candidate;
    for (const QString &line : person->text.split(u'\n'))
        if (!line.isEmpty()) {
            candidate = line;
            break;
        }
    if (text::characterCount(candidate) <= 60)
        return candidate;
    return text::prefixCharacters(candidate, 57) + u"…"_s;
}

// Works on the UTF-8 bytes: an export of 64 MiB is mostly lines that open with no label, and those
// are passed over without being decoded.
std::optional<Conversation> pastedConversation(QByteArrayView utf8)
{
    std::optional<Speaker> speaker;
    // Holds views into the input, not copies, so the input bytes must stay in place until the last
    // flush has decoded them.
    QList<QByteArrayView> buffer;
    QList<Turn> turns;
    // Closes the open turn: its lines are joined, decoded in one go and trimmed, and a turn with
    // nothing left is dropped. Before the first label there is no speaker, so nothing is added.
    const auto flush = [&] {
        if (speaker) {
            QByteArray joined;
            for (qsizetype index = 0; index < buffer.size(); ++index) {
                if (index > 0)
                    joined.append('\n');
                joined.append(buffer.at(index));
            }
            if (QString text = text::trimmed(QString::fromUtf8(joined)); !text.isEmpty())
                turns.append({ *speaker, std::move(text) });
        }
        buffer.clear();
    };
    const char *const data = utf8.data();
    qsizetype start = 0;
    // Handles one line per pass, including the piece after the last line break. For "a", a break
    // and "b", the second pass finds no further break, takes "b" and ends the loop.
    for (;;) {
        const void *found
            = start < utf8.size() ? std::memchr(data + start, '\n', size_t(utf8.size() - start)) : nullptr;
        const qsizetype end = found ? static_cast<const char *>(found) - data : utf8.size();
        QByteArrayView line = utf8.sliced(start, end - start);
        // Takes the carriage return off only when a line break follows it, so both kinds of line
        // ending give the same text.
        if (found && line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView trimmed = trimmedSpacesAndTabs(line);
        if (const auto label = labelOf(trimmed)) {
            // The flush must come before the speaker changes, as it files the buffered lines under
            // the old one. Two labels in a row for the same speaker start two turns.
            flush();
            speaker = label->first;
            buffer.append(trimmed.sliced(label->second));
        } else if (speaker) {
            buffer.append(line); // lines before the first label belong to no turn
        }
        if (!found)
            break;
        start = end + 1;
    }
    // No label follows the last turn to close it, so it is closed here.
    flush();
    const auto has = [&](Speaker wanted) {
        return std::any_of(turns.begin(), turns.end(), [&](const Turn &turn) { return turn.speaker == wanted; });
    };
    // Both sides must speak. Any scanned input comes through here, JSON included, and a single
    // stray label would otherwise make a conversation of it.
    if (!has(Speaker::person) || !has(Speaker::assistant))
        return std::nullopt;
    Conversation conversation;
    conversation.id = u"pasted"_s;
    conversation.title = pastedTitle(turns);
    conversation.source = Source::pasted;
    conversation.turns = std::move(turns);
    return conversation;
}

void checkCancellation(const TaskContext *context)
{
    if (context)
        context->checkCancellation();
}

// Display order: dated before undated, later first; undated by title in plain Unicode order, with
// canonically equivalent titles equal.
void sortForDisplay(QList<Conversation> &conversations)
{
    // Titles are normalised once, not at every comparison. Dated conversations get an empty
    // placeholder so that each key keeps its conversation's index.
    QList<QString> keys;
    keys.reserve(conversations.size());
    for (const Conversation &conversation : conversations)
        keys.append(conversation.updated
                ? QString()
                : titleOrUntitled(conversation.title).normalized(QString::NormalizationForm_C));
    // Indices are sorted instead of the conversations, because the keys are matched to the
    // original positions.
    QList<qsizetype> order(conversations.size());
    std::iota(order.begin(), order.end(), 0);
    // Equal dates or equal titles compare false both ways, and the stable sort then leaves them in
    // the order they were found.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Conversation &left = conversations.at(a);
        const Conversation &right = conversations.at(b);
        if (left.updated && right.updated)
            return *left.updated > *right.updated;
        if (left.updated || right.updated)
            return bool(left.updated);
        return text::compareByScalars(keys.at(a), keys.at(b)) < 0;
    });
    QList<Conversation> sorted;
    sorted.reserve(conversations.size());
    // Each index occurs once in the order, so no conversation is moved from twice.
    for (const qsizetype index : order)
        sorted.append(std::move(conversations[index]));
    conversations = std::move(sorted);
}

ExportScan scanUtf8(const QByteArray &utf8, const TaskContext *context)
{
    ExportScan result;
    qsizetype recognised = 0;
    if (const std::optional<Document> document = Document::parse(utf8)) {
        checkCancellation(context);
        if (const std::optional<Value> array = topLevelArray(*document)) {
            result.conversations = conversationsOf(*array, chatGPTConversation);
            result.conversations.append(conversationsOf(*array, claudeConversation));
            // Judges an element by its outline alone, whether or not a reader got any turns out of
            // it.
            for (const Value &element : array->elements())
                if (element["mapping"].isObject() || isArrayOfObjects(element["chat_messages"]))
                    ++recognised;
        }
    }
    // Cancellation is noticed between the steps; parsing or reading that has begun runs to its
    // end.
    checkCancellation(context);
    if (std::optional<Conversation> pasted = pastedConversation(utf8))
        result.conversations.append(std::move(*pasted));
    // With 5 recognised elements and 3 conversations found, 2 are textless. The difference can
    // also be negative: a plain pasted transcript has 0 recognised and 1 found, and -1 is raised
    // to 0.
    result.textlessCount = std::max<qsizetype>(0, recognised - result.conversations.size());
    sortForDisplay(result.conversations);
    return result;
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) without a zero byte, which
// marks a binary file. Eight ASCII bytes at a time: exports are mostly ASCII.
bool isTextUtf8(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = at + bytes.size();
    while (at < end) {
        if (end - at >= 8) {
            quint64 word;
            // Copying the bytes avoids a misaligned read, since `at` can stand at any address
            // after a multi-byte character.
            std::memcpy(&word, at, sizeof word);
            constexpr quint64 ones = 0x0101010101010101ULL;
            constexpr quint64 highs = 0x8080808080808080ULL;
            // The first test finds a byte of 0x80 or more, the second a zero byte: 0x00 minus 1
            // borrows and sets the high bit, while 0x41 becomes 0x40 and does not. A word that
            // fails either test is examined byte by byte below.
            if ((word & highs) == 0 && ((word - ones) & ~word & highs) == 0) {
                at += 8;
                continue;
            }
        }
        const uchar lead = *at;
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int following;
        char32_t value;
        // The smallest value that needs a form of this length. The bytes C0 80 decode to 0, which
        // is below 0x80, so this overlong form is refused.
        char32_t least;
        if ((lead & 0xE0) == 0xC0) {
            following = 1, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            following = 3, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The remaining count includes the lead byte, so it must exceed `following`: a three-byte
        // form with only two bytes left is cut short and refused.
        if (end - at <= following)
            return false;
        for (int index = 1; index <= following; ++index) {
            if ((at[index] & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            value = (value << 6) | (at[index] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        at += following + 1;
    }
    return true;
}

// The file's bytes when it is a regular file of at most scanFileLimit bytes. Opened without
// blocking, so that a FIFO put in place of the file cannot hang the worker before fstat refuses it.
std::optional<QByteArray> readWithinLimit(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    {
    };
    // Asks about the open descriptor, not the path, so type and size belong to the very file that
    // is read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > scanFileLimit)
        return std::nullopt;
    // One byte past what fstat saw, up to one past the limit: a file that grew beyond it is refused.
    QByteArray bytes;
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes get room for
    // 101, and the read after the 100th returns 0.
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Once past this check, at most the limit is filled, so the resize adds at least one
            // byte. Without new room the read would ask for 0 bytes, and its 0 would look like the
            // end of the file.
            if (filled > scanFileLimit)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(filled + 65536, scanFileLimit + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        // A signal interrupted the read before any data arrived, so it is tried again instead of
        // counting as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > scanFileLimit)
        return std::nullopt;
    // Cuts off the unfilled tail, whose bytes never came from the file.
    bytes.truncate(filled);
    return bytes;
}

} // namespace

QString Source::rawValue() const
{
    for (const auto &[case_, raw] : sourceRawValues)
        if (case_ == value)
            return QString::fromUtf16(raw);
    return {};
}

std::optional<Source> Source::fromRawValue(const QString &raw)
{
    for (const auto &[case_, text] : sourceRawValues)
        if (raw == QStringView(text))
            return Source(case_);
    return std::nullopt;
}

QString Source::label() const
{
    switch (value) {
    case chatGPT:
        return u"ChatGPT"_s;
    case claude:
        return u"Claude"_s;
    // Shares the general label after the switch, which also gives the function a result for a
    // value outside the enumerators.
    case pasted:
        break;
    }
    return u"AI chat"_s;
}

// Counts the turns' own text only; the speaker prefixes, blank lines and header that
// `renderedText` adds are not included.
qsizetype Conversation::characterCount() const
{
    qsizetype count = 0;
    for (const Turn &turn : turns)
        count += text::characterCount(turn.text);
    return count;
}

QString renderedText(const Conversation &conversation, qsizetype cap)
{
    const QString header = conversation.source.label() + u" conversation: "_s + titleOrUntitled(conversation.title)
        + u"\nPrepared before this call. \"You\" is the user; \"AI\" is the model.\n\n"_s;
    QStringList lines;
    for (const Turn &turn : conversation.turns)
        lines.append((turn.speaker == Speaker::person ? u"You: "_s : u"AI: "_s) + turn.text);
    // Held at 0 when the header alone uses up the cap, so the comparisons below do not meet a
    // negative budget.
    const qsizetype budget = std::max<qsizetype>(0, cap - text::characterCount(header));
    const QString whole = lines.join(u"\n\n"_s);
    if (text::characterCount(whole) <= budget)
        return header + whole;

    // From both ends alternately, so that the opening question and the latest answer survive; the
    // first line that does not fit ends the selection.
    QStringList front;
    QStringList back;
    qsizetype cost = 0;
    qsizetype next = 0;
    qsizetype last = lines.size() - 1;
    bool fromFront = true;
    while (next <= last) {
        const QString &line = fromFront ? lines.at(next) : lines.at(last);
        // The 2 stands for the blank line between turns. With costs of 10, 50, 10 and 10 and a
        // budget of 35, the first and the last turn are taken, then the second would make 70 and
        // ends the loop. Two turns are left out, although the third alone would have fitted.
        const qsizetype lineCost = text::characterCount(line) + 2;
        if (cost + lineCost > budget)
            break;
        cost += lineCost;
        if (fromFront) {
            front.append(line);
            ++next;
        } else {
            back.prepend(line);
            --last;
        }
        fromFront = !fromFront;
    }
    QStringList parts = front;
    const qsizetype left = last - next + 1;
    if (left > 0)
        parts.append(u"["_s + QString::number(left) + (left == 1 ? u" turn"_s : u" turns"_s)
            + u" from the middle of this conversation are not included.]"_s);
    parts.append(back);
    return header + parts.join(u"\n\n"_s);
}

// Each call draws a new id, so importing the same conversation twice gives two separate files.
ImportedContextFile contextFile(const Conversation &conversation, qsizetype cap)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = conversation.source.label() + u" · "_s + titleOrUntitled(conversation.title);
    file.text = renderedText(conversation, cap);
    file.origin = ImportedContextOrigin::local;
    return file;
}

ExportScan scan(const QString &text)
{
    return scanUtf8(text.toUtf8(), nullptr);
}

// Leaves out the byte-order-mark removal and the encoding check that `scanFile` makes, so the
// caller should pass UTF-8 without a mark.
ExportScan scanBytes(const QByteArray &utf8)
{
    return scanUtf8(utf8, nullptr);
}

namespace {

// Runs a single JSON reader, without the transcript reader or the sorting, so the results keep the
// order of the export.
template<typename Reader> QList<Conversation> exportConversations(const QString &text, Reader read)
{
    const std::optional<Document> document = Document::parse(text.toUtf8());
    const std::optional<Value> array = document ? topLevelArray(*document) : std::nullopt;
    return array ? conversationsOf(*array, read) : QList<Conversation>();
}

} // namespace

QList<Conversation> parseChatGPTExport(const QString &text)
{
    return exportConversations(text, chatGPTConversation);
}

QList<Conversation> parseClaudeExport(const QString &text)
{
    return exportConversations(text, claudeConversation);
}

QList<Conversation> parsePastedTranscript(const QString &text)
{
    // The temporary bytes live until the end of this statement, and the conversation holds decoded
    // text, so no view outlasts them.
    std::optional<Conversation> pasted = pastedConversation(text.toUtf8());
    return pasted ? QList<Conversation> { std::move(*pasted) } : QList<Conversation>();
}

bool looksLikeProjectFile(const QString &text)
{
    const std::optional<Document> document = Document::parse(text.toUtf8());
    if (!document)
        return false;
    Value record = document->root();
    if (record.isArray()) {
        const QList<Value> elements = record.elements();
        // An empty array has no first element to judge. Otherwise the first one stands for the
        // whole array.
        if (elements.isEmpty() || !isArrayOfObjects(record))
            return false;
        record = elements.first();
    }
    const auto has = [&](const char *key) { return record.contains(key); };
    // One of the three field patterns is enough. The last rests on fields a conversation could
    // carry too, so the presence of messages rules it out.
    return has("prompt_template") || (has("docs") && has("is_private"))
        || (has("uuid") && has("name") && has("creator") && !has("chat_messages") && !has("mapping"));
}

namespace {

// One worker for every scan, started on first use and kept for the process: starting a thread per
// pick, and waiting on the main thread for it to end once the scan is done, stalled the main thread
// for more than a frame.
Executor &scanWorker()
{
    // Never deleted, so no destructor runs at process exit while a scan may still be using the
    // worker.
    static auto *const worker = new SerialExecutor(u"velmora.chat-scan"_s);
    return *worker;
}

} // namespace

QCoro::Task<ExportScan> scanFile(TaskContext context, QString path)
{
    context.checkCancellation();
    co_return co_await async::runOn(scanWorker(), context, [path](TaskContext worker) -> QCoro::Task<ExportScan> {
        worker.checkCancellation();
        std::optional<QByteArray> bytes = readWithinLimit(path);
        worker.checkCancellation();
        // A file that cannot be read, is too large or is not text gives the same empty result as
        // one without conversations; the caller cannot tell them apart.
        if (!bytes)
            co_return ExportScan {};
        // The mark is valid UTF-8 and would pass the check below, but left in place it would stand
        // in front of a label on the first line and keep it from matching.
        if (bytes->startsWith("\xEF\xBB\xBF"))
            bytes->remove(0, 3);
        if (!isTextUtf8(*bytes))
            co_return ExportScan {};
        ExportScan found = scanUtf8(*bytes, &worker);
        bytes.reset(); // the 64 MiB go back on the worker, before the result is handed over
        co_return found;
    });
}

} // namespace velmora::AIDialogImport
