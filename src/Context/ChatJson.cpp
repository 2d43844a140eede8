/*
 * Turns UTF-8 JSON text into a flat list of nodes and lets small handles read it back.
 * Document::parse counts the values with census to size the list, then Parser checks the text and
 * appends nodes in document order, a container before its contents and a key right before its
 * value. Strings stay in the text as byte offsets and are decoded when asked for, so the text and
 * the nodes must stay together. Value pairs a document pointer with a node index and walks
 * siblings through Document::after. The functions at the end use those lookups to pick messages
 * out of chat exports.
 */
#include "Context/ChatJson.h"

#include <QStringDecoder>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::chatjson {

namespace {

// QString::fromUtf8 drops a byte-order mark that opens its input; inside a document it is a
// character of the text (a key that starts with U+FEFF, or the run after an escape). The platform's
// JSON reader keeps it there too, and drops it only where a string value without escapes opens
// with it (Value::string()).
QString utf8Text(const char *bytes, qsizetype size)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, size));
}

} // namespace

// A recursive-descent reader that either accepts the whole text or returns false, leaving a
// half-filled node list that Document::parse throws away. Document::decoded has no bounds or
// escape checks of its own and depends on the ones made here.
class Parser
{
public:
    using Node = Document::Node;
    using Kind = Document::Kind;

    // Keeps a raw pointer into the text and a reference to the list, so both must outlive the
    // parser.
    Parser(const QByteArray &text, std::vector<Node> &nodes)
        : m_data(reinterpret_cast<const uchar *>(text.constData()))
        , m_size(text.size())
        , m_nodes(nodes)
    { }

    // The root must be a container and nothing but white space may follow it, so "[1] x" fails at
    // the final position check. The root is the first node pushed, which is why Document::root()
    // uses index 0.
    bool document()
    {
        // The mark is stepped over rather than cut off, so string offsets still count from the
        // start of the stored text.
        if (m_size >= 3 && m_data[0] == 0xEF && m_data[1] == 0xBB && m_data[2] == 0xBF)
            m_at = 3;
        skipSpace();
        if (m_at >= m_size || (m_data[m_at] != '{' && m_data[m_at] != '['))
            return false;
        if (!value(0))
            return false;
        skipSpace();
        return m_at == m_size;
    }

private:
    // Bounds the recursion between value() and container(). The root container has depth 1, so
    // 1,024 nested containers pass and one more is refused.
    static constexpr int depthLimit = 1024;

    void skipSpace()
    {
        while (m_at < m_size) {
            const uchar c = m_data[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    // Returns an index, not a reference: pushing children may move the vector's storage, so
    // callers go through m_nodes[index] afterwards.
    quint32 push(Kind kind, bool flag = false, quint32 begin = 0, double number = 0)
    {
        m_nodes.push_back({ kind, flag, begin, 0, number });
        return quint32(m_nodes.size() - 1);
    }

    // Does not look at the byte after the word. In "[truex]" the word matches, and container()
    // then refuses the "x" because it is neither a comma nor the closing bracket.
    bool literal(std::string_view word)
    {
        if (qsizetype(m_size - m_at) < qsizetype(word.size()))
            return false;
        for (std::size_t index = 0; index < word.size(); ++index)
            if (m_data[m_at + qsizetype(index)] != uchar(word[index]))
                return false;
        m_at += qsizetype(word.size());
        return true;
    }

    // Picks the reader by the first byte. Literal nodes are pushed before their word is checked,
    // which is harmless since a mismatch fails the whole document.
    bool value(int depth)
    {
        skipSpace();
        if (m_at >= m_size)
            return false;
        switch (m_data[m_at]) {
        case '{':
            return container(depth + 1, Kind::object, '}');
        case '[':
            return container(depth + 1, Kind::array, ']');
        case '"':
            return string();
        case 't':
            push(Kind::boolean, true);
            return literal("true");
        case 'f':
            push(Kind::boolean, false);
            return literal("false");
        case 'n':
            push(Kind::null);
            return literal("null");
        default:
            return number();
        }
    }

    // Expects m_at on the opening bracket. The node goes in first and its end is filled in once
    // the contents are known: in {"a":1} the object is node 0, the key 1 and the number 2, so
    // begin is 1 and end is 3.
    bool container(int depth, Kind kind, uchar close)
    {
        if (depth > depthLimit)
            return false;
        const quint32 index = push(kind, false, quint32(m_nodes.size() + 1));
        ++m_at;
        skipSpace();
        // An empty container ends where it begins, so loops from begin to end run zero times.
        if (m_at < m_size && m_data[m_at] == close) {
            ++m_at;
            m_nodes[index].end = quint32(m_nodes.size());
            return true;
        }
        for (;;) {
            // The key's node lands directly before its value's node. Value's lookups reach the
            // value as key index plus one and depend on this order.
            if (kind == Kind::object) {
                skipSpace();
                if (m_at >= m_size || m_data[m_at] != '"' || !string())
                    return false;
                skipSpace();
                if (m_at >= m_size || m_data[m_at] != ':')
                    return false;
                ++m_at;
            }
            if (!value(depth))
                return false;
            skipSpace();
            if (m_at >= m_size)
                return false;
            // A comma commits to another item. In "[1,]" the bracket reaches number(), which finds
            // no digit and fails; in an object the missing quote fails instead.
            if (m_data[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_data[m_at] != close)
                return false;
            ++m_at;
            m_nodes[index].end = quint32(m_nodes.size());
            return true;
        }
    }

    // Reads four hex digits as one UTF-16 unit, "00e9" giving 233, or returns -1 when the text
    // ends first or a character is not a hex digit.
    int hexUnit(qsizetype at) const
    {
        if (at + 4 > m_size)
            return -1;
        int unit = 0;
        for (qsizetype index = at; index < at + 4; ++index) {
            const uchar c = m_data[index];
            const int nibble = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'              ? c - 'a' + 10
                : c >= 'A' && c <= 'F'              ? c - 'A' + 10
                                                    : -1;
            if (nibble < 0)
                return -1;
            unit = unit * 16 + nibble;
        }
        return unit;
    }

    // The length of the UTF-8 sequence at `at`, 0 when it is not one (overlong, a surrogate, past
    // U+10FFFF or cut short).
    qsizetype sequence(qsizetype at) const
    {
        // `least` is the smallest code point that needs this many bytes. C3 A9 gives (3 << 6) |
        // 0x29 = 0xE9, which is at least 0x80, so the length is 2; C0 80 gives 0 and is refused as
        // overlong.
        const uchar lead = m_data[at];
        int following;
        char32_t value;
        char32_t least;
        if ((lead & 0xE0) == 0xC0)
            following = 1, value = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            following = 2, value = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            following = 3, value = lead & 0x07, least = 0x10000;
        else
            return 0;
        // Checked before the loop reads ahead: a two-byte lead as the last byte leaves 1 byte, and
        // 1 <= 1 refuses it.
        if (m_size - at <= following)
            return 0;
        for (int index = 1; index <= following; ++index) {
            const uchar next = m_data[at + index];
            if ((next & 0xC0) != 0x80)
                return 0;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        return following + 1;
    }

    // Expects m_at on the opening quote. It checks the string without decoding it, and the node's
    // begin and end are byte offsets that leave out both quotes. Keys and string values both come
    // through here.
    bool string()
    {
        ++m_at;
        const quint32 index = push(Kind::string, false, quint32(m_at));
        for (;;) {
            if (m_at >= m_size)
                return false;
            const uchar c = m_data[m_at];
            if (c == '"') {
                m_nodes[index].end = quint32(m_at);
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c < 0x80 && c != '\\') {
                ++m_at;
                continue;
            }
            if (c >= 0x80) {
                const qsizetype length = sequence(m_at);
                if (length == 0)
                    return false;
                m_at += length;
                continue;
            }
            // One backslash is enough to set the flag; without it, decoded() and keyEquals() use
            // the bytes as they stand.
            m_nodes[index].flag = true;
            if (m_at + 1 >= m_size)
                return false;
            const uchar escaped = m_data[m_at + 1];
            if (escaped != 'u') {
                if (std::string_view("\"\\/bfnrt").find(char(escaped)) == std::string_view::npos)
                    return false;
                m_at += 2;
                continue;
            }
            // A low surrogate cannot come first. A high one must be followed at once by a second
            // escape holding the low half, checked below.
            const int unit = hexUnit(m_at + 2);
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            m_at += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (m_at + 1 >= m_size || m_data[m_at] != '\\' || m_data[m_at + 1] != 'u')
                    return false;
                const int low = hexUnit(m_at + 2);
                // The -1 of a malformed escape is below 0xDC00 too, so this one test also covers
                // bad hex digits.
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                m_at += 6;
            }
        }
    }

    // False when there is no digit at the current position, which is how "-", "1." and "1e" are
    // refused.
    bool digits()
    {
        const qsizetype start = m_at;
        while (m_at < m_size && m_data[m_at] >= '0' && m_data[m_at] <= '9')
            ++m_at;
        return m_at > start;
    }

    // Whether an out-of-range number is one too close to zero rather than too large.
    static bool tooSmall(const char *first, const char *last)
    {
        // Meant for text that from_chars has already found out of range. The exponent's sign
        // decides when there is one, so "1e-400" is too small and "1e400" is not; without an
        // exponent, a leading "0." does.
        const std::string_view text(first, std::size_t(last - first));
        const std::size_t exponent = text.find_first_of("eE");
        if (exponent != std::string_view::npos)
            return exponent + 1 < text.size() && text[exponent + 1] == '-';
        return text.starts_with("0.") || text.starts_with("-0.");
    }

    // Also receives any byte that value() does not recognise, and refuses it for want of a digit.
    // The JSON grammar is checked by hand first because from_chars accepts forms JSON does not,
    // such as "inf" and "nan".
    bool number()
    {
        const qsizetype start = m_at;
        if (m_data[m_at] == '-')
            ++m_at;
        // A leading zero stands alone: for "01" reading stops after the 0, and container() then
        // refuses the 1.
        if (m_at < m_size && m_data[m_at] == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (m_at < m_size && m_data[m_at] == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_size && (m_data[m_at] == 'e' || m_data[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_size && (m_data[m_at] == '+' || m_data[m_at] == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        const char *first = reinterpret_cast<const char *>(m_data + start);
        const char *last = reinterpret_cast<const char *>(m_data + m_at);
        double parsed = 0;
        const auto [end, error] = std::from_chars(first, last, parsed);
        if (error == std::errc::result_out_of_range && end == last && tooSmall(first, last)) {
            parsed = 0; // below the smallest double: zero, as any parser reads it
        } else if (end != last || error != std::errc() || !std::isfinite(parsed)) {
            return false; // past the largest double: no number, as the platform's parser has it
        }
        push(Kind::number, false, 0, parsed);
        return true;
    }

    const uchar *m_data;
    qsizetype m_size;
    // The next byte to read. A method that succeeds leaves it just past what it consumed.
    qsizetype m_at = 0;
    std::vector<Node> &m_nodes;
};

// Tracks only brackets, strings and commas, so it is much simpler than parsing. For
// {"mapping":{"a":{},"b":{}}} it counts 7 values (three keys, four objects) and 2 messages. A
// byte-order mark at the front counts as one extra value, which does no harm to a size estimate.
Census census(QByteArrayView utf8)
{
    // What each byte is to the count; anything else is inside a number or a literal.
    enum Class : quint8 { inScalar, space, comma, quote, open, close };
    struct Table
    {
        // Zero is inScalar, so bytes that the constructor does not set fall into that class.
        quint8 of[256] = {};
        Table()
        {
            // The colon counts as space so that passing it leaves `key` alone: the key read before
            // it must still be known when its value opens.
            for (const char c : std::string_view(" \t\n\r:"))
                of[uchar(c)] = space;
            of[uchar(',')] = comma;
            of[uchar('"')] = quote;
            of[uchar('{')] = of[uchar('[')] = open;
            of[uchar('}')] = of[uchar(']')] = close;
        }
    };
    static const Table table;
    const quint8 *const classes = table.of; // a plain array: read for every byte
    // The containers open around the byte being read: whether each is an object, and whether its
    // members or elements are messages.
    struct Frame
    {
        bool object;
        bool messages;
    };
    constexpr std::size_t depthLimit = 1025; // one past what a document may nest
    std::vector<Frame> frames;
    frames.reserve(64);
    enum class Key { other, mapping, chatMessages };
    Key key = Key::other; // the key the next value belongs to
    bool keyNext = false; // the next string of an object is a key
    bool inObject = false; // the innermost container is an object
    bool inMessages = false; // the innermost container's members or elements are messages
    Census counted;
    const uchar *const data = reinterpret_cast<const uchar *>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype at = 0;
    while (at < size) {
        // Every case must move `at` forward, or the loop would not end.
        switch (classes[data[at]]) {
        case space:
            ++at;
            break;
        case comma:
            // Only a comma or an opening brace makes the next string a key, so a string after a
            // colon is taken as a value.
            keyNext = inObject;
            key = Key::other;
            ++at;
            break;
        case quote: {
            const qsizetype begin = ++at;
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string. In cut-off text this can step past the end, hence the std::min below.
            while (at < size && data[at] != '"')
                at += data[at] == '\\' ? 2 : 1;
            const std::string_view text(
                reinterpret_cast<const char *>(data) + begin, std::size_t(std::min(at, size) - begin));
            ++at;
            ++counted.values; // a key has a node of its own too
            if (keyNext) {
                keyNext = false;
                key = text == "mapping" ? Key::mapping : text == "chat_messages" ? Key::chatMessages : Key::other;
            } else {
                counted.messages += inMessages ? 1 : 0;
                key = Key::other;
            }
            break;
        }
        case open: {
            // Also bounds the memory that a long run of opening brackets could take.
            if (frames.size() == depthLimit)
                return counted;
            const bool object = data[at] == '{';
            ++counted.values;
            // The container itself is counted by its parent's state, so this must come before
            // inMessages is replaced. The new state needs key and bracket to agree: "mapping" with
            // an object, "chat_messages" with an array.
            counted.messages += inMessages ? 1 : 0;
            inMessages = object ? key == Key::mapping : key == Key::chatMessages;
            frames.push_back({ object, inMessages });
            inObject = object;
            keyNext = object;
            key = Key::other;
            ++at;
            break;
        }
        case close:
            // Brackets are not matched by kind, and a surplus closing one is ignored. The state of
            // the enclosing container is then restored from its frame.
            if (!frames.empty())
                frames.pop_back();
            inObject = !frames.empty() && frames.back().object;
            inMessages = !frames.empty() && frames.back().messages;
            keyNext = false;
            key = Key::other;
            ++at;
            break;
        default:
            // A number or a literal: one value, up to the next byte that ends it.
            ++counted.values;
            counted.messages += inMessages ? 1 : 0;
            key = Key::other;
            while (at < size && classes[data[at]] == inScalar)
                ++at;
            break;
        }
    }
    return counted;
}

std::optional<Document> Document::parse(const QByteArray &utf8)
{
    // Keeps byte offsets within the 32-bit fields of a node. Node indexes fit as well, since a
    // node takes up at least one byte of text.
    if (utf8.size() >= qsizetype(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    Document document;
    // Stored before parsing, so that the offsets refer to the bytes the document keeps.
    document.m_text = utf8;
    // Counted first: a node list grown by doubling holds up to three times its nodes while it moves.
    document.m_nodes.reserve(std::size_t(census(utf8).values + 1));
    if (!Parser(document.m_text, document.m_nodes).document())
        return std::nullopt;
    // A Value holds the address of its Document, so take values only once the document is in its
    // final place; moving it does not update them.
    return document;
}

// For string nodes only. Plain runs are converted whole and escapes one by one: for ab\ncd the run
// "ab" is added, then a line feed, then the rest "cd" after the loop.
QString Document::decoded(const Node &node) const
{
    const char *const text = m_text.constData();
    if (!node.flag)
        return utf8Text(text + node.begin, qsizetype(node.end - node.begin));
    QString result;
    qsizetype run = node.begin;
    qsizetype at = node.begin;
    const auto hex = [&](qsizetype from) {
        char16_t unit = 0;
        for (qsizetype index = from; index < from + 4; ++index) {
            const char c = text[index];
            // Only hex digits get here, so anything above '9' is a letter; the | 0x20 makes it
            // lower case, and 'E' becomes 'e' - 'a' + 10 = 14.
            unit = char16_t(unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
        }
        return unit;
    };
    while (at < qsizetype(node.end)) {
        // Looking at single bytes is enough, because the bytes of a multi-byte UTF-8 sequence are
        // all 0x80 or higher and cannot be mistaken for a backslash. For the same reason a run
        // never splits a character.
        if (text[at] != '\\') {
            ++at;
            continue;
        }
        result += utf8Text(text + run, at - run);
        const char escaped = text[at + 1];
        at += 2;
        switch (escaped) {
        case 'b':
            result += u'\b';
            break;
        case 'f':
            result += u'\f';
            break;
        case 'n':
            result += u'\n';
            break;
        case 'r':
            result += u'\r';
            break;
        case 't':
            result += u'\t';
            break;
        case 'u':
            // A surrogate pair arrives as two escapes in a row, and its halves become neighbouring
            // units of the QString. No joining is needed, as the parser refuses a half on its own.
            result += QChar(hex(at));
            at += 4;
            break;
        // The quote, the backslash and the slash stand for themselves.
        default:
            result += QLatin1Char(escaped);
        }
        run = at;
    }
    result += utf8Text(text + run, at - run);
    return result;
}

bool Document::keyEquals(const Node &node, std::string_view key) const
{
    if (node.flag)
        return decoded(node) == utf8Text(key.data(), qsizetype(key.size()));
    return std::string_view(m_text.constData() + node.begin, node.end - node.begin) == key;
}

// An empty Value has no document and answers false, as in the other type tests. Lookups can
// therefore be chained through missing keys without a check at each step.
bool Value::isObject() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::object;
}

bool Value::isArray() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::array;
}

bool Value::isString() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::string;
}

bool Value::isNumber() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::number;
}

// The kind is tested as well because the flag of a string node means that it holds escapes.
bool Value::isTrue() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::boolean
        && m_document->m_nodes[m_index].flag;
}

bool Value::isNull() const
{
    return m_document && m_document->m_nodes[m_index].kind == Document::Kind::null;
}

std::optional<QString> Value::string() const
{
    if (!isString())
        return std::nullopt;
    const Document::Node &node = m_document->m_nodes[m_index];
    QString text = m_document->decoded(node);
    // Done here and not in decoded(), so keys, which members() and keyEquals() read directly, keep
    // the mark.
    if (!node.flag && text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<double> Value::number() const
{
    if (!isNumber())
        return std::nullopt;
    return m_document->m_nodes[m_index].number;
}

// Jumps over a container's whole contents in one step. The kind must be tested because a string's
// end is a byte offset, not a node index.
quint32 Document::after(quint32 index) const
{
    const Node &node = m_nodes[index];
    return node.kind == Kind::array || node.kind == Kind::object ? node.end : index + 1;
}

// Walks key and value pairs, skipping what lies inside the values. It does not stop at the first
// match, so {"a":1,"a":2} gives 2, and its cost grows with the number of members.
Value Value::operator[](std::string_view key) const
{
    if (!isObject())
        return {};
    const auto &nodes = m_document->m_nodes;
    Value found;
    for (quint32 at = nodes[m_index].begin; at < nodes[m_index].end; at = m_document->after(at + 1))
        if (m_document->keyEquals(nodes[at], key))
            found = Value(m_document, at + 1);
    return found;
}

QList<Value> Value::elements() const
{
    QList<Value> found;
    if (!isObject() && !isArray())
        return found;
    const auto &nodes = m_document->m_nodes;
    // In an object this steps from the key to its value; in an array the node is the element
    // itself. Repeated keys yield all their values here, unlike in operator[].
    const quint32 step = isObject() ? 1 : 0;
    for (quint32 at = nodes[m_index].begin; at < nodes[m_index].end; at = m_document->after(at + step))
        found.append(Value(m_document, at + step));
    return found;
}

QList<std::pair<QString, Value>> Value::members() const
{
    QList<std::pair<QString, Value>> found;
    if (!isObject())
        return found;
    const auto &nodes = m_document->m_nodes;
    for (quint32 at = nodes[m_index].begin; at < nodes[m_index].end; at = m_document->after(at + 1))
        found.append({ m_document->decoded(nodes[at]), Value(m_document, at + 1) });
    return found;
}

// Needs no check that the node is an object, since a lookup on anything else gives an empty Value.
// A role that is an empty string still counts as a role.
std::optional<AuthoredMessage> authoredMessage(const Value &node)
{
    const Value message = node["message"];
    if (!message.isObject())
        return std::nullopt;
    const Value author = message["author"];
    if (!author.isObject())
        return std::nullopt;
    std::optional<QString> role = author["role"].string();
    if (!role)
        return std::nullopt;
    return AuthoredMessage { message, std::move(*role) };
}

// An empty array gives an empty list, while a single element that is not an object makes the
// result none.
std::optional<QList<Value>> chatMessages(const Value &conversation)
{
    const Value messages = conversation["chat_messages"];
    if (!isArrayOfObjects(messages))
        return std::nullopt;
    return messages.elements();
}

// An empty list gives an empty string.
QString joinedLines(const QList<QString> &pieces)
{
    return pieces.size() == 1 ? pieces.first() : QStringList(pieces).join(u'\n');
}

} // namespace velmora::chatjson
