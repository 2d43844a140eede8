/*
 * Works out which charset a text or web page is in, from a byte-order mark, from a page's own meta
 * declaration or by testing for valid UTF-8, and decodes it piece by piece. Names taken from a
 * page are resolved through ICU before they are returned, so a declaration ICU cannot open counts
 * as none. A Decoder keeps one ICU converter between calls: its pieces must come in order, and the
 * final one must be passed with `last` set.
 */
#include "TextCharset.h"

#include <QList>
#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <limits>

namespace velmora::TextCharset {

namespace {

// Lets a unique_ptr close the ICU handle, on early returns as well.
struct ConverterClose
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// The caller owns the converter; null means ICU could not open the name. The status has to start
// at U_ZERO_ERROR, because ICU functions do nothing when handed a status that already failed.
// U_FAILURE lets warnings through, so a name ICU opens with a warning still works.
UConverter *open(const QByteArray &charset)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(charset.constData(), &status);
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

// ICU's name for a charset a page or a header gives, when it knows one.
std::optional<QByteArray> known(QByteArray name)
{
    // The name comes from page content, so blank and overlong ones are turned away before ICU is
    // asked. The converter is opened just to learn whether ICU knows the name and what it calls
    // it: "latin1" gives "ISO-8859-1".
    name = name.trimmed();
    if (name.isEmpty() || name.size() > 64)
        return std::nullopt;
    const std::unique_ptr<UConverter, ConverterClose> converter(open(name));
    if (!converter)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char *canonical = ucnv_getName(converter.get(), &status);
    QByteArray result = U_SUCCESS(status) && canonical ? QByteArray(canonical) : name;
    // A page that could be read as ASCII to find its declaration is not UTF-16.
    if (result.toLower().startsWith("utf-16") || result.toLower().startsWith("utf16"))
        return QByteArray("UTF-8");
    return result;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The value after "charset=" in a meta element's content attribute.
std::optional<QByteArray> charsetParameter(QByteArrayView text)
{
    // Lower-casing changes ASCII letters one for one, so positions found in `lower` also fit
    // `text`, from which the value is cut with its case kept. In "text/html; charset=utf-8" the
    // word is at 11, the '=' at 18 and the value runs from 19 to 24.
    const QByteArray lower = text.toByteArray().toLower();
    qsizetype at = lower.indexOf("charset");
    while (at >= 0) {
        qsizetype i = at + 7;
        while (i < lower.size() && isSpace(lower.at(i)))
            ++i;
        if (i < lower.size() && lower.at(i) == '=') {
            ++i;
            while (i < lower.size() && isSpace(lower.at(i)))
                ++i;
            char quote = 0;
            if (i < lower.size() && (lower.at(i) == '"' || lower.at(i) == '\''))
                quote = lower.at(i++);
            qsizetype end = i;
            // A quoted value runs to the same quote or, if that is missing, to the end of the
            // text; an unquoted one stops at white space or a semicolon.
            while (end < lower.size()
                && (quote ? lower.at(end) != quote : !isSpace(lower.at(end)) && lower.at(end) != ';'))
                ++end;
            if (end > i)
                return text.sliced(i, end - i).toByteArray();
            return std::nullopt;
        }
        // This "charset" had no '=' after it, so the search goes on behind the word.
        at = lower.indexOf("charset", at + 7);
    }
    return std::nullopt;
}

// The attributes of one tag from just after its name: name to value, names lower-cased.
QList<std::pair<QByteArray, QByteArray>> attributesOf(QByteArrayView head, qsizetype &at)
{
    // `at` is the caller's cursor: it is left on the closing '>' or at the end of `head`, so the
    // caller can resume there. A '>' inside quotes belongs to the value and does not end the tag.
    QList<std::pair<QByteArray, QByteArray>> attributes;
    while (at < head.size()) {
        while (at < head.size() && (isSpace(head.at(at)) || head.at(at) == '/'))
            ++at;
        if (at >= head.size() || head.at(at) == '>')
            break;
        const qsizetype nameStart = at;
        while (
            at < head.size() && !isSpace(head.at(at)) && head.at(at) != '=' && head.at(at) != '>' && head.at(at) != '/')
            ++at;
        const QByteArray name = head.sliced(nameStart, at - nameStart).toByteArray().toLower();
        while (at < head.size() && isSpace(head.at(at)))
            ++at;
        QByteArray value;
        if (at < head.size() && head.at(at) == '=') {
            ++at;
            while (at < head.size() && isSpace(head.at(at)))
                ++at;
            if (at < head.size() && (head.at(at) == '"' || head.at(at) == '\'')) {
                const char quote = head.at(at++);
                const qsizetype valueStart = at;
                while (at < head.size() && head.at(at) != quote)
                    ++at;
                value = head.sliced(valueStart, at - valueStart).toByteArray();
                // When `head` ends inside the value there is no closing quote to step over.
                if (at < head.size())
                    ++at;
            } else {
                const qsizetype valueStart = at;
                while (at < head.size() && !isSpace(head.at(at)) && head.at(at) != '>')
                    ++at;
                value = head.sliced(valueStart, at - valueStart).toByteArray();
            }
        }
        // A stray '=' where a name should begin gives an empty name. Its value is read and
        // dropped, and since the '=' was consumed the loop still moves forward.
        if (!name.isEmpty())
            attributes.append({ name, value });
    }
    return attributes;
}

} // namespace

// The three marks differ in their first byte, so the order of the tests does not matter. A head
// shorter than a mark does not match it.
std::optional<Mark> byteOrderMark(QByteArrayView head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        return Mark { "UTF-8", 3 };
    if (head.startsWith("\xFF\xFE"))
        return Mark { "UTF-16LE", 2 };
    if (head.startsWith("\xFE\xFF"))
        return Mark { "UTF-16BE", 2 };
    return std::nullopt;
}

// Goes from one '<' to the next and returns the first declaration whose name ICU knows; an unknown
// name does not end the search.
std::optional<QByteArray> declaredInPage(QByteArrayView page)
{
    const QByteArrayView head = page.first(std::min<qsizetype>(page.size(), 1024));
    qsizetype at = 0;
    while (at < head.size()) {
        const qsizetype open = head.indexOf('<', at);
        if (open < 0)
            break;
        if (head.sliced(open).startsWith("<!--")) {
            // Without an end in the head, the rest is all comment and no declaration can follow.
            const qsizetype close = head.indexOf("-->", open + 4);
            if (close < 0)
                break;
            at = close + 3;
            continue;
        }
        // Takes the four letters of the name and the byte behind them, so that "<metadata" is not
        // read as a meta element.
        const QByteArray tag = head.sliced(open + 1, std::min<qsizetype>(5, head.size() - open - 1)).toByteArray();
        if (tag.size() == 5 && tag.first(4).toLower() == "meta" && (isSpace(tag.at(4)) || tag.at(4) == '/')) {
            qsizetype cursor = open + 5;
            bool httpEquivContentType = false;
            std::optional<QByteArray> charset;
            std::optional<QByteArray> content;
            for (const auto &[name, value] : attributesOf(head, cursor)) {
                if (name == "charset" && !charset)
                    charset = value;
                else if (name == "http-equiv")
                    httpEquivContentType = value.trimmed().toLower() == "content-type";
                else if (name == "content" && !content)
                    content = value;
            }
            // The charset attribute takes precedence: if its name is unknown, the content
            // attribute of the same tag is not tried and the search moves to the next tag.
            if (charset) {
                if (std::optional<QByteArray> name = known(*charset))
                    return name;
            } else if (httpEquivContentType && content) {
                if (const std::optional<QByteArray> parameter = charsetParameter(*content))
                    if (std::optional<QByteArray> name = known(*parameter))
                        return name;
            }
            // Resuming at the tag's end keeps a '<' inside its quoted attributes from being taken
            // for a new tag.
            at = cursor;
            continue;
        }
        at = open + 1;
    }
    return std::nullopt;
}

// Steps back over at most three continuation bytes (10xxxxxx) to the lead byte they belong to and
// cuts before it. The length the lead byte announces is not looked at: for 61 C3 A9 the result is
// 1. Bytes ending in ASCII keep their full length.
qsizetype withoutCutSequence(QByteArrayView bytes)
{
    qsizetype back = 0;
    while (back < 3 && back < bytes.size() && (uchar(bytes.at(bytes.size() - 1 - back)) & 0xC0) == 0x80)
        ++back;
    if (back < bytes.size() && uchar(bytes.at(bytes.size() - 1 - back)) >= 0xC0)
        return bytes.size() - 1 - back;
    return bytes.size();
}

bool isUtf8(QByteArrayView bytes, bool more)
{
    // A sequence cut off by the end of the piece is judged with the next piece.
    if (more)
        bytes = bytes.first(withoutCutSequence(bytes));
    // Stateless makes an incomplete sequence at the end an error instead of holding it for a later
    // call, which is what the last piece needs.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: only the conversion to a string runs the decoder and sets its error.
    const QString decoded = utf8.decode(bytes);
    return !utf8.hasError();
}

// Defined here so that the header does not need ICU's.
struct Decoder::Converter
{
    std::unique_ptr<UConverter, ConverterClose> converter;
};

Decoder::Decoder(const QByteArray &charset)
    : m_converter(std::make_unique<Converter>())
    , m_charset(charset)
{
    m_converter->converter.reset(open(charset));
    if (!m_converter->converter) {
        // Replacing the name too makes charset() report the charset really used.
        m_charset = "windows-1252";
        m_converter->converter.reset(open(m_charset));
    }
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(
        m_converter->converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
}

// Must stay in this file: the unique_ptr can delete a Converter only where that type is complete.
Decoder::~Decoder() = default;

QString Decoder::decode(QByteArrayView bytes, bool last)
{
    QString text;
    // ICU writes at most one UTF-16 unit per byte for these charsets, plus what a flush holds.
    text.resize(bytes.size() * 2 + 16);
    const char *source = bytes.data();
    const char *sourceEnd = bytes.data() + bytes.size();
    qsizetype written = 0;
    // ICU moves `source` and `target` forward, so after an overflow the next pass continues where
    // the last one stopped, in a buffer twice as long. The pointers are computed anew each time
    // because resize() may move the text. Ten bytes start with room for 36 units.
    for (;;) {
        UChar *target = reinterpret_cast<UChar *>(text.data()) + written;
        UChar *const targetStart = target;
        UChar *const targetEnd = reinterpret_cast<UChar *>(text.data()) + text.size();
        UErrorCode status = U_ZERO_ERROR;
        // While `last` is false, a sequence cut at the end of the piece stays in the converter and
        // is completed by the next call.
        ucnv_toUnicode(m_converter->converter.get(), &target, targetEnd, &source, sourceEnd, nullptr, last, &status);
        written += target - targetStart;
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        text.resize(text.size() * 2);
    }
    text.truncate(written);
    return text;
}

} // namespace velmora::TextCharset
