#pragma once

#include "OfficeXmlParser.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The parts of a workbook, each read as one event stream by its own delegate.
namespace velmora {

// How a numeric cell is shown.
enum class ExcelNumberKind { date, time, dateTime, number };

namespace ExcelNumberKinds {
// By the cell's number format id, or for custom ids (164 and up) by the format code.
ExcelNumberKind of(int id, const QHash<int, QString> &custom);
} // namespace ExcelNumberKinds

namespace ExcelSerialDate {
// A serial day number as "yyyy-MM-dd", "HH:mm:ss" or "yyyy-MM-dd HH:mm" in UTC; none for the
// number kind, a serial out of 0 ... 2,958,465 (9999-12-31) or not a number. The instant is
// rounded to the millisecond first, so 0.7 of a day is 16:48, not 16:47:59.999.
std::optional<QString> string(double serial, ExcelNumberKind kind, bool date1904);
} // namespace ExcelSerialDate

struct WorkbookSheet
{
    QString name;
    QString relationshipID;
    bool isHidden = false;
};

class WorkbookParser final : public OfficeXmlDelegate
{
public:
    QList<WorkbookSheet> sheets;
    bool date1904 = false;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView) override { }
    void endElement(QStringView) override { }
};

// Every string item with all its text runs, phonetic runs left out.
class SharedStringsParser final : public OfficeXmlDelegate
{
public:
    QStringList strings;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView text) override;
    void endElement(QStringView localName) override;

private:
    QString m_current;
    bool m_inText = false;
    bool m_inPhonetic = false;
};

class StylesParser final : public OfficeXmlDelegate
{
public:
    struct Formats
    {
        // One number format id per cell style, indexed by a cell's "s" attribute.
        QList<int> numberFormatIDs;
        QHash<int, QString> custom;
    };

    Formats formats() const { return { m_cellNumberFormats, m_customFormats }; }

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView) override { }
    void endElement(QStringView localName) override;

private:
    QList<int> m_cellNumberFormats;
    QHash<int, QString> m_customFormats;
    bool m_inCellXfs = false;
};

// One worksheet's rows as tab-separated lines within a character budget and 5,000 rows; rows
// that do not fit are counted but not written.
class SheetParser final : public OfficeXmlDelegate
{
public:
    SheetParser(const QStringList &shared, const StylesParser::Formats &formats, bool date1904, qint64 budget);

    // 0-based column of a cell reference ("A1" 0, "AA3" 26), or none; a run of letters too long
    // for any sheet comes back as a column past every limit rather than wrapping.
    static std::optional<qint64> columnIndex(QStringView reference);

    QStringList lines;
    qint64 rowCount = 0;
    qint64 emittedRows = 0;
    bool truncated = false;
    qint64 used = 0;
    // Set by a reader that counts the remaining rows itself: the stream may then end once a row
    // with text was dropped and no later row could be written.
    bool stopWhenFull = false;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView text) override;
    void endElement(QStringView localName) override;
    bool finished() const override { return stopWhenFull && truncated && writingDone(); }
    void overlongToken() override { truncated = true; }

private:
    QString resolved() const;
    bool resolvesToText() const;
    // No further row can be written: cells are then only checked for being empty.
    bool writingDone() const;
    void place();
    void flush();
    void separate();

    const QStringList &m_shared;
    const StylesParser::Formats &m_formats;
    const bool m_date1904;
    const qint64 m_budget;
    QStringList m_row;
    bool m_rowHasText = false;
    qint64 m_column = 0;
    // The cell's "t" attribute; other for any type shown as a number or as stored.
    enum class CellType { other, shared, inlineString, boolean, error, formulaString };
    CellType m_cellType = CellType::other;
    qint64 m_cellStyle = -1;
    QString m_value;
    QString m_inline;
    bool m_inValue = false;
    bool m_inInline = false;
    bool m_inText = false;
    qint64 m_rowIndex = 0;
    qint64 m_lastRowIndex = 0;
};

} // namespace velmora
