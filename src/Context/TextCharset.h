#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

// The character sets of text files and web pages: what a byte-order mark or a page's own
// declaration names, and decoding in pieces through ICU, so that a reader never needs the whole
// file at once.
namespace velmora::TextCharset {

// The charset a byte-order mark at the start names ("UTF-8", "UTF-16LE", "UTF-16BE"), and the
// mark's length.
struct Mark
{
    QByteArray charset;
    qsizetype length = 0;
};
std::optional<Mark> byteOrderMark(QByteArrayView head);

// The charset a web page declares in its first 1,024 bytes, as a browser's prescan finds it: a
// <meta charset> or a <meta http-equiv="Content-Type" content="...; charset=..."> (comments
// skipped). A declared UTF-16 means UTF-8 here, as it does in a browser (the bytes are ASCII-
// compatible, or the declaration could not have been read). None when there is no declaration or
// ICU does not know the name.
std::optional<QByteArray> declaredInPage(QByteArrayView head);

// The length of `bytes` without a UTF-8 sequence that the end cuts off (it belongs to what
// follows).
qsizetype withoutCutSequence(QByteArrayView bytes);
// Whether `bytes` are UTF-8, a sequence cut off at the very end allowed when `more` follows.
bool isUtf8(QByteArrayView bytes, bool more);

// Decodes one charset piece by piece; undecodable bytes become U+FFFD, never an error.
class Decoder final
{
public:
    // A charset ICU knows; Windows-1252 when it does not.
    explicit Decoder(const QByteArray &charset);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // The text of the next piece; `last` flushes what a sequence cut at the end held.
    QString decode(QByteArrayView bytes, bool last);
    const QByteArray &charset() const { return m_charset; }

private:
    struct Converter;
    std::unique_ptr<Converter> m_converter;
    QByteArray m_charset;
};

} // namespace velmora::TextCharset
