/*
 * Turns the parts of a workbook package into tab-separated text, sheet by sheet. The workbook part
 * gives the sheet order and date system; relationships, shared strings and styles are read next,
 * because worksheet cells refer to them by id or index. SheetParser then takes each worksheet as a
 * stream of events: the end of a cell places its text in the current row, and the end of a row
 * writes that row or just counts it. Sheets share one character budget, so what an early sheet
 * uses is gone for the later ones.
 */
#include "OfficeSpreadsheet.h"

#include "OfficeDocument.h"
#include "OfficeImportError.h"
#include "Platform/Text/UnicodeText.h"
#include "ReadBudget.h"
#include "ZipArchive.h"

#include <QDateTime>
#include <QSet>
#include <QXmlStreamAttributes>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Columns 0 to 255 are kept, which is A to IV. Cells further right are dropped.
constexpr int sheetMaxColumns = 256;
// Limits the rows written for a sheet, not the rows counted.
constexpr qint64 maxRowsPerSheet = 5000;
// The value at which row and column counters stop. It is tested before adding one, since signed
// overflow is undefined.
constexpr qint64 sheetSaturated = std::numeric_limits<qint64>::max();

// A missing attribute gives a null view, which the number parsers below turn into no value.
QStringView sheetAttributeText(const QXmlStreamAttributes &attributes, QLatin1StringView name)
{
    return OfficeXmlParser::attribute(attributes, name).value_or(QStringView());
}

// A decimal integer with an optional sign and nothing around it; none on overflow.
std::optional<qint64> sheetInteger(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        at = 1;
    }
    // Catches empty text as well as a sign with nothing after it.
    if (at == text.size())
        return std::nullopt;
    // Accumulated on the negative side, which reaches one further.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Division rounds towards zero, which makes the test exact. With value
        // -922337203685477580, a digit 8 passes and gives the lowest qint64, while a digit 9 moves
        // the limit to -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    // "9223372036854775808" gets this far, but its positive value doesn't fit and negating it
    // would overflow.
    if (!negative && value == lowest)
        return std::nullopt;
    return negative ? value : -value;
}

// Refuses what an int can't hold instead of wrapping: "2147483648" gives none.
std::optional<int> sheetInt(QStringView text)
{
    const std::optional<qint64> value = sheetInteger(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// A floating-point number written in full (decimal or exponent form, inf, nan, an optional sign).
std::optional<double> sheetDouble(QStringView text)
{
    // The length limit keeps the copy below within its buffer.
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    char buffer[401];
    qsizetype length = 0;
    for (const QChar c : text) {
        // Only ASCII may be narrowed to char; a wider character would be cut to some other byte.
        if (c.unicode() >= 0x80)
            return std::nullopt;
        buffer[length++] = char(c.unicode());
    }
    const char *first = buffer;
    const char *last = buffer + length;
    // from_chars takes a minus but no plus, so the plus is skipped here. "+-5" has to be refused
    // by hand, or it would be read as -5.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-')
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops quietly at the first character that doesn't fit, so "12abc" is refused by
    // the end test. "1e999" is refused by its range error.
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// Pads with zeros on the left and never cuts: 7 at width 2 gives "07".
void appendSerialDigits(QString &out, int value, int width)
{
    const QString digits = QString::number(value);
    for (qsizetype i = digits.size(); i < width; ++i)
        out += u'0';
    out += digits;
}

// Sorts a custom format code by the letters left once quoted text and bracketed parts are dropped.
// Otherwise the d in "[Red]0.00" or in a quoted "days" would make a plain number look like a date.
ExcelNumberKind kindOfFormatCode(const QString &code)
{
    QString kept;
    bool inQuote = false;
    bool inBracket = false;
    for (const QChar c : code) {
        if (inQuote) {
            inQuote = c != u'"';
        } else if (inBracket) {
            inBracket = c != u']';
        } else if (c == u'"') {
            inQuote = true;
        } else if (c == u'[') {
            inBracket = true;
        } else {
            kept += c;
        }
    }
    kept = kept.toLower();
    // The letter m isn't tested, as it stands for months as well as minutes. "yyyy-mm-dd" is a
    // date through y and d, "hh:mm" a time through h, "mm:ss" a time through s.
    const bool datePart = kept.contains(u'y') || kept.contains(u'd');
    if (kept.contains(u'h'))
        return datePart ? ExcelNumberKind::dateTime : ExcelNumberKind::time;
    if (datePart)
        return kept.contains(u's') ? ExcelNumberKind::dateTime : ExcelNumberKind::date;
    return kept.contains(u's') ? ExcelNumberKind::time : ExcelNumberKind::number;
}

// Tabs and line breaks separate cells and rows in the output, so one left inside a cell would
// shift everything after it.
QString cellWithoutBreaks(QString text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    // The pair is replaced first, so a Windows line break becomes one space and not two.
    text.replace(u"\r\n"_s, u" "_s);
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

QString worksheetPath(const WorkbookSheet &sheet, qsizetype position, const QHash<QString, QString> &targets)
{
    const auto target = targets.constFind(sheet.relationshipID);
    // Without a relationship the usual part name is guessed from the place in the sheet list:
    // position 0 gives "xl/worksheets/sheet1.xml". The position has to count hidden sheets too.
    if (target == targets.cend())
        return u"xl/worksheets/sheet"_s + QString::number(position + 1) + u".xml"_s;
    if (target->startsWith(u'/'))
        return target->mid(1);
    // Targets are relative to the xl folder, so one step up is the package root:
    // "../other/sheet1.xml" is "other/sheet1.xml".
    if (target->startsWith(u"../"_s))
        return target->mid(3);
    return u"xl/"_s + *target;
}

QString sheetCount(qint64 count, const QString &noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? u""_s : u"s"_s);
}

// The row elements of a worksheet part (<row> or <x:row>, whatever the prefix), counted in its
// bytes as they are inflated: once no more rows can be written, the rest of a sheet is only
// counted, and a byte scan does that at memory speed where the XML reader would take seconds.
class RowTagCounter
{
public:
    qint64 count = 0;

    void feed(QByteArrayView slice)
    {
        // The slice joins the bytes carried over from the last one, so a tag cut in two by a slice
        // border is seen whole.
        m_bytes.append(slice);
        const std::string_view bytes(m_bytes.constData(), size_t(m_bytes.size()));
        const auto isNameChar = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                || c == '.';
        };
        // The last three bytes are always looked at again, since a name may begin there. Nothing
        // is counted twice: a counted name has a byte after it and so starts at least four bytes
        // before the end.
        size_t unseen = std::max<size_t>(m_from, bytes.size() < 3 ? 0 : bytes.size() - 3);
        for (size_t at = bytes.find("row", m_from); at != std::string_view::npos; at = bytes.find("row", at + 3)) {
            const size_t end = at + 3;
            // The byte after the name comes with the next slice.
            if (end >= bytes.size()) {
                unseen = at;
                break;
            }
            const char after = bytes[end];
            // The name must end here, or "<rowBreaks" would count as a row.
            if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
                continue;
            if (at == 0)
                continue;
            size_t start = at - 1;
            if (bytes[start] == ':') {
                // A prefix: name characters back to the tag's opening bracket.
                while (start > 0 && isNameChar(bytes[start - 1]))
                    --start;
                // Either no byte is left that could be the bracket, or the colon has no prefix
                // before it.
                if (start == 0 || start == at - 1)
                    continue;
                --start;
            }
            // In a closing tag a slash stands here instead, so "</row>" and "</x:row>" aren't
            // counted.
            if (bytes[start] == '<')
                ++count;
        }
        // What the next slice needs to see: the unexamined end, and a prefix's worth before it.
        const size_t keep = std::min(bytes.size(), bytes.size() - unseen + carryBytes);
        // The same position, measured in the shortened buffer: in that example 741 bytes go and
        // 997 becomes 256.
        m_from = unseen - (bytes.size() - keep);
        m_bytes = m_bytes.right(qsizetype(keep));
    }

private:
    // Has to hold the bracket, prefix and colon before a name. A longer prefix may lose its
    // bracket when the buffer is shortened, and its row then goes uncounted.
    static constexpr size_t carryBytes = 256;
    QByteArray m_bytes;
    size_t m_from = 0;
};

// A part that cannot be read counts as missing: what the delegate gathered of it is dropped.
template<class Delegate> Delegate parsedWorkbookPart(const ZipArchive &archive, const QString &name, ReadBudget &budget)
{
    Delegate delegate;
    // A fresh delegate is returned so that a half-read part leaves no stray strings or styles
    // behind.
    if (!OfficeXmlParser::parsePart(archive, name, delegate, budget))
        return Delegate();
    return delegate;
}

} // namespace

// The listed ids have a fixed meaning and need no entry in the file's styles.
ExcelNumberKind ExcelNumberKinds::of(int id, const QHash<int, QString> &custom)
{
    switch (id) {
    case 14:
    case 15:
    case 16:
    case 17:
        return ExcelNumberKind::date;
    case 18:
    case 19:
    case 20:
    case 21:
    case 45:
    case 46:
    case 47:
        return ExcelNumberKind::time;
    case 22:
        return ExcelNumberKind::dateTime;
    default:
        break;
    }
    // Ids below 164 never reach the custom table, even when the file declares a code for one.
    if (id < 164)
        return ExcelNumberKind::number;
    const auto code = custom.constFind(id);
    return code == custom.cend() ? ExcelNumberKind::number : kindOfFormatCode(*code);
}

// Turns a day count into date or time text, or gives none for a plain number, a negative or a
// value past the upper limit. The caller then keeps the stored text.
std::optional<QString> ExcelSerialDate::string(double serial, ExcelNumberKind kind, bool date1904)
{
    // The negated test also refuses NaN.
    if (kind == ExcelNumberKind::number || !(serial >= 0 && serial <= 2'958'465))
        return std::nullopt;
    double days = serial;
    double seconds = 0;
    if (date1904) {
        // Serial 0 is 1 January 1904 in this system, and there is no false leap day to allow for.
        seconds = -2'082'844'800.0 + days * 86'400;
    } else {
        // The 1900 system counts a 29 February 1900 that never was: serials 59 and 60 are both
        // 28 February.
        if (days < 60)
            days += 1;
        // The base is 30 December 1899. Serial 1 is first raised to 2 and gives 1 January 1900;
        // serial 61 is used as it is and gives 1 March 1900.
        seconds = -2'209'161'600.0 + days * 86'400;
    }
    // Most times of day have no exact binary fraction, so rounding to the millisecond keeps 8:00
    // from showing as 07:59:59. UTC keeps the machine's time zone out of the result.
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), Qt::UTC);
    const QDate date = instant.date();
    const QTime time = instant.time();
    QString text;
    const bool withDate = kind != ExcelNumberKind::time;
    // A cell formatted as a date still shows its time when it has one: 45000.5 gives "2023-03-15
    // 12:00", and 45000 just the date.
    const bool withTime = kind != ExcelNumberKind::date || days != std::floor(days);
    if (withDate) {
        appendSerialDigits(text, date.year(), 4);
        text += u'-';
        appendSerialDigits(text, date.month(), 2);
        text += u'-';
        appendSerialDigits(text, date.day(), 2);
    }
    if (withTime) {
        if (withDate)
            text += u' ';
        appendSerialDigits(text, time.hour(), 2);
        text += u':';
        appendSerialDigits(text, time.minute(), 2);
        if (kind == ExcelNumberKind::time) {
            text += u':';
            appendSerialDigits(text, time.second(), 2);
        }
    }
    return text;
}

void WorkbookParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName == u"workbookPr") {
        const QStringView flag = sheetAttributeText(attributes, "date1904"_L1);
        // A missing attribute leaves the 1900 system in force.
        date1904 = flag == u"1" || flag.toString().toLower() == u"true"_s;
    } else if (localName == u"sheet") {
        const std::optional<QStringView> state = OfficeXmlParser::attribute(attributes, "state"_L1);
        // A sheet without a state is visible.
        const QString lowered = state ? state->toString().toLower() : u"visible"_s;
        const std::optional<QStringView> name = OfficeXmlParser::attribute(attributes, "name"_L1);
        const std::optional<QStringView> relationshipID = OfficeXmlParser::attribute(attributes, "r:id"_L1);
        WorkbookSheet sheet;
        sheet.isHidden = lowered == u"hidden"_s || lowered == u"veryhidden"_s;
        // A nameless sheet is called after its place in the list, so the third one is "Sheet 3".
        sheet.name = name ? name->toString() : u"Sheet "_s + QString::number(sheets.size() + 1);
        sheet.relationshipID
            = relationshipID ? relationshipID->toString() : sheetAttributeText(attributes, "id"_L1).toString();
        // Hidden sheets are listed too, because worksheetPath() relies on the position and the
        // summary reports how many were skipped.
        sheets.append(std::move(sheet));
    }
}

void SharedStringsParser::startElement(QStringView localName, const QXmlStreamAttributes &)
{
    // One string may be split over several t elements with formatting of their own; the text
    // gathers until the si element ends.
    if (localName == u"si")
        m_current.clear();
    else if (localName == u"rPh")
        m_inPhonetic = true;
    else if (localName == u"t")
        m_inText = !m_inPhonetic;
}

void SharedStringsParser::characters(QStringView text)
{
    if (m_inText)
        m_current += text;
}

void SharedStringsParser::endElement(QStringView localName)
{
    if (localName == u"si") {
        // Added even when empty, since cells refer to strings by index and a gap would shift all
        // the later ones.
        strings.append(m_current);
        m_current.clear();
    } else if (localName == u"rPh") {
        m_inPhonetic = false;
    } else if (localName == u"t") {
        m_inText = false;
    }
}

void StylesParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName == u"numFmt") {
        const std::optional<int> id = sheetInt(sheetAttributeText(attributes, "numFmtId"_L1));
        const std::optional<QStringView> code = OfficeXmlParser::attribute(attributes, "formatCode"_L1);
        if (id && code)
            m_customFormats.insert(*id, code->toString());
    } else if (localName == u"cellXfs") {
        // xf elements also occur outside cellXfs, in the list of named styles. Cell styles index
        // this list alone, so the others must stay out.
        m_inCellXfs = true;
    } else if (localName == u"xf" && m_inCellXfs) {
        // A missing or unreadable id is stored as 0, a plain number, so that the entries after it
        // keep their index.
        m_cellNumberFormats.append(sheetInt(sheetAttributeText(attributes, "numFmtId"_L1)).value_or(0));
    }
}

void StylesParser::endElement(QStringView localName)
{
    if (localName == u"cellXfs")
        m_inCellXfs = false;
}

SheetParser::SheetParser(const QStringList &shared, const StylesParser::Formats &formats, bool date1904, qint64 budget)
    : m_shared(shared)
    , m_formats(formats)
    , m_date1904(date1904)
    , m_budget(budget)
{ }

// Reads the letters of a cell reference as a zero-based column: "AB12" is 1 * 26 + 2 = 28, less
// one, so 27. Digits end the letters; any other character, or no letter at all, gives none.
std::optional<qint64> SheetParser::columnIndex(QStringView reference)
{
    // Full upper-casing, as the rule reads: "ß" becomes "SS" and the long s an S. ASCII is
    // upper-cased on the fly, without a copy.
    if (!std::all_of(reference.begin(), reference.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        const QString upper = text::uppercased(reference.toString());
        if (!std::all_of(upper.begin(), upper.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return std::nullopt;
        // Goes one level deep at most, as the upper-cased text is known to be ASCII by now.
        return columnIndex(upper);
    }
    // Far past the last column a sheet can have, and far from overflowing when advanced.
    constexpr qint64 cap = qint64(1) << 40;
    qint64 n = 0;
    bool letters = false;
    for (const QChar c : reference) {
        const char16_t u = c.unicode();
        const char16_t upper = (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u;
        if (upper >= u'A' && upper <= u'Z') {
            // The cap holds the value down however many letters follow, so the product can't
            // overflow.
            n = std::min(cap, n * 26 + (upper - u'A' + 1));
            letters = true;
        } else if (u >= u'0' && u <= u'9') {
            break;
        } else {
            return std::nullopt;
        }
    }
    if (!letters)
        return std::nullopt;
    return n - 1;
}

void SheetParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName == u"c") {
        const QStringView type = sheetAttributeText(attributes, "t"_L1);
        m_cellType = type == u"s"  ? CellType::shared
            : type == u"inlineStr" ? CellType::inlineString
            : type == u"b"         ? CellType::boolean
            : type == u"e"         ? CellType::error
            : type == u"str"       ? CellType::formulaString
                                   : CellType::other;
        // -1 matches no entry in the style list, so resolved() treats the cell as a plain number.
        m_cellStyle = sheetInteger(sheetAttributeText(attributes, "s"_L1)).value_or(-1);
        // Without a usable reference the column stays where place() left it, just right of the
        // previous cell.
        if (const std::optional<QStringView> reference = OfficeXmlParser::attribute(attributes, "r"_L1)) {
            if (const std::optional<qint64> column = columnIndex(*reference))
                m_column = *column;
        }
        // Emptied in place: the buffers are reused from cell to cell.
        m_value.resize(0);
        m_inline.resize(0);
    } else if (localName == u"v") {
        m_inValue = true;
        m_value.resize(0);
    } else if (localName == u"is") {
        m_inInline = true;
        m_inline.resize(0);
    } else if (localName == u"t") {
        // Text elements count only within an inline string.
        m_inText = m_inInline;
    } else if (localName == u"row") {
        m_row.clear();
        m_rowHasText = false;
        m_column = 0;
        const std::optional<qint64> index = sheetInteger(sheetAttributeText(attributes, "r"_L1));
        // A row without a number follows the one before it.
        m_rowIndex = index ? *index : (m_lastRowIndex == sheetSaturated ? sheetSaturated : m_lastRowIndex + 1);
    }
}

void SheetParser::characters(QStringView text)
{
    if (m_inValue)
        m_value += text;
    else if (m_inText)
        m_inline += text;
}

void SheetParser::endElement(QStringView localName)
{
    if (localName == u"c") {
        // The value is complete only at the end of the cell, so it is resolved here and not when
        // the v element ends.
        place();
    } else if (localName == u"v") {
        m_inValue = false;
    } else if (localName == u"t") {
        m_inText = false;
    } else if (localName == u"is") {
        m_inInline = false;
    } else if (localName == u"row") {
        flush();
    }
}

QString SheetParser::resolved() const
{
    QString text;
    if (m_cellType == CellType::shared) {
        const std::optional<qint64> index = sheetInteger(m_value);
        // An index outside the table leaves the cell empty.
        if (index && *index >= 0 && *index < m_shared.size())
            text = m_shared.at(*index);
    } else if (m_cellType == CellType::inlineString) {
        text = m_inline;
    } else if (m_cellType == CellType::boolean) {
        text = m_value == u"1" ? u"TRUE"_s : u"FALSE"_s;
    } else if (m_cellType == CellType::error || m_cellType == CellType::formulaString) {
        text = m_value;
    } else {
        text = m_value;
        // The number is parsed only to see whether it is a date. Otherwise the text stays as
        // stored, so no digits are lost in a conversion.
        if (const std::optional<double> serial = sheetDouble(m_value)) {
            const QList<int> &ids = m_formats.numberFormatIDs;
            // A style number outside the list falls back to a plain number.
            const ExcelNumberKind kind = m_cellStyle >= 0 && m_cellStyle < ids.size()
                ? ExcelNumberKinds::of(ids.at(m_cellStyle), m_formats.custom)
                : ExcelNumberKind::number;
            if (std::optional<QString> date = ExcelSerialDate::string(*serial, kind, m_date1904))
                text = std::move(*date);
        }
    }
    return cellWithoutBreaks(std::move(text));
}

// Whether resolved() would give a text, without building it: a number either becomes a date or
// stays as stored, so only an empty value gives nothing.
bool SheetParser::resolvesToText() const
{
    if (m_cellType == CellType::shared) {
        const std::optional<qint64> index = sheetInteger(m_value);
        // Has to agree with resolved(), or a row's blank state would depend on whether writing had
        // already stopped.
        return index && *index >= 0 && *index < m_shared.size() && !m_shared.at(*index).isEmpty();
    }
    if (m_cellType == CellType::inlineString)
        return !m_inline.isEmpty();
    if (m_cellType == CellType::boolean)
        return true;
    return !m_value.isEmpty();
}

// Row count and used characters only grow, so once this is true it stays true for the sheet.
bool SheetParser::writingDone() const
{
    // A written row costs at least one character and its line break.
    return emittedRows >= maxRowsPerSheet || m_budget - used < 2;
}

// Puts the finished cell into the current row and moves on one column. Once writing is over it
// just notes whether the row has text, which flush() needs to tell a blank row from one left out.
void SheetParser::place()
{
    if (m_column >= 0 && m_column < sheetMaxColumns) {
        if (writingDone()) {
            m_rowHasText = m_rowHasText || resolvesToText();
        } else if (QString text = resolved(); !text.isEmpty()) {
            // Skipped columns are filled with empty cells so the tabs line up: a first text in
            // column D makes the row four cells long. Nothing is added after the last cell with
            // text.
            while (m_row.size() <= m_column)
                m_row.append(QString());
            m_row[m_column] = std::move(text);
            m_rowHasText = true;
        }
    }
    // Moves on for empty and dropped cells as well, since the next cell may come without a
    // reference.
    if (m_column < sheetSaturated)
        ++m_column;
}

// Closes a row: counts it, marks a gap before it and writes it if it fits.
void SheetParser::flush()
{
    ++rowCount;
    const qint64 previous = m_lastRowIndex;
    m_lastRowIndex = m_rowIndex;
    // A blank row isn't written as a row but shown as a separator line. It counts as seen and
    // never sets the truncated flag.
    if (!m_rowHasText) {
        separate();
        return;
    }
    // previous + 1 < rowIndex, without overflowing at the ends of the range.
    if (m_rowIndex > previous && m_rowIndex - 1 > previous)
        separate();
    if (!writingDone()) {
        // Starts with the tabs between cells. "ab", an empty cell and "c" make 2 + 3 = 5
        // characters, and the line break brings the row to 6.
        qint64 count = m_row.size() - 1;
        for (const QString &cell : std::as_const(m_row))
            count += text::characterCount(cell);
        if (used + count + 1 <= m_budget) {
            lines.append(m_row.join(u'\t'));
            used += count + 1;
            ++emittedRows;
            return;
        }
    }
    // Reached only by a row with text that could not be written, so blank rows at the end of a
    // full sheet don't report a cut.
    truncated = true;
}

// A run of blank or missing rows becomes one empty line, and none is written before the first row.
void SheetParser::separate()
{
    if (!lines.isEmpty() && !lines.constLast().isEmpty()) {
        lines.append(QString());
        ++used;
    }
}

QString OfficeDocument::spreadsheet(const ZipArchive &archive, const QString &label)
{
    ReadBudget budget(label);
    return spreadsheet(archive, label, budget);
}

QString OfficeDocument::spreadsheet(const ZipArchive &archive, const QString &label, ReadBudget &budget)
{
    WorkbookParser workbook;
    // The one part a workbook can't do without. The three after it may be missing: sheet paths are
    // then guessed, shared strings come out empty and dates stay plain numbers.
    if (!OfficeXmlParser::parsePart(archive, u"xl/workbook.xml"_s, workbook, budget))
        throw OfficeImportError::damaged(label, u"unreadable workbook part"_s);
    const RelationshipParser relationships
        = parsedWorkbookPart<RelationshipParser>(archive, u"xl/_rels/workbook.xml.rels"_s, budget);
    const SharedStringsParser shared
        = parsedWorkbookPart<SharedStringsParser>(archive, u"xl/sharedStrings.xml"_s, budget);
    const StylesParser::Formats formats
        = parsedWorkbookPart<StylesParser>(archive, u"xl/styles.xml"_s, budget).formats();

    QString sections;
    qint64 charactersUsed = 0;
    qint64 countedSheets = 0;
    qint64 hiddenSheets = 0;
    qint64 rowsWritten = 0;
    qint64 rowsSeen = 0;
    bool truncated = false;
    // Each worksheet part is read once: a workbook whose sheet list names one part over and over
    // would otherwise cost a full read of it per entry. A repeat is left out like a missing part.
    QSet<QString> readParts;
    for (qsizetype position = 0; position < workbook.sheets.size(); ++position) {
        const WorkbookSheet &sheet = workbook.sheets.at(position);
        if (sheet.isHidden) {
            ++hiddenSheets;
            continue;
        }
        const QString path = worksheetPath(sheet, position, relationships.targets);
        if (readParts.contains(path))
            continue;
        readParts.insert(path);
        // Headings are charged only after a sheet has been read, which can take the total past the
        // budget. The lower bound of 0 keeps that from becoming a negative allowance.
        SheetParser parser(
            shared.strings, formats, workbook.date1904, std::max<qint64>(0, characterBudget - charactersUsed));
        parser.stopWhenFull = true;
        RowTagCounter rowTags;
        // The same bytes feed both the parser and the tag counter as they are inflated, so
        // counting rows needs no second read.
        if (!OfficeXmlParser::parsePart(
                archive, path, parser, budget, [&rowTags](QByteArrayView slice) { rowTags.feed(slice); }))
            continue;
        // A sheet that could write no more was left early: its remaining rows are counted, not read.
        rowsSeen += parser.finished() ? std::max(parser.rowCount, rowTags.count) : parser.rowCount;
        rowsWritten += parser.emittedRows;
        truncated = truncated || parser.truncated;
        // A sheet without text gets no heading and isn't counted as a sheet, but its rows are
        // already in the total seen.
        if (parser.lines.isEmpty())
            continue;
        const QString section = u"\n\n## Sheet: "_s + sheet.name + u'\n' + parser.lines.join(u'\n');
        charactersUsed += text::characterCount(section);
        ++countedSheets;
        sections += section;
    }
    // Covers a workbook with nothing but hidden, empty or unreadable sheets.
    if (rowsWritten < 1)
        throw OfficeImportError::noText(label);

    // A full summary reads, for example, "Excel workbook — 2 sheets (1 hidden sheet skipped), 40
    // of 52 rows.".
    QString text = label + u" — "_s + sheetCount(countedSheets, u"sheet"_s);
    if (hiddenSheets > 0)
        text += u" ("_s + sheetCount(hiddenSheets, u"hidden sheet"_s) + u" skipped)"_s;
    text += u", "_s + QString::number(rowsWritten) + u" of "_s + QString::number(rowsSeen) + u" rows.\n"_s;
    text += u"Cells are tab-separated; a blank inside a row is a genuinely empty cell, and a formula cell shows its "
            u"last calculated value."_s;
    if (truncated)
        text += u'\n'
            + budgetNotice(u"Rows"_s, u"Filter the sheet, or export just the part you need as CSV, and add that."_s);
    return text + sections;
}

} // namespace velmora
