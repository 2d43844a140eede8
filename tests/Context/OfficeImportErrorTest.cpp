/*
 * Pins the exact wording of five import refusals and the equality of the error values. The table
 * pairs an error built by a factory with the whole sentence expected from userMessage(), so a
 * changed word, dash or apostrophe fails the test.
 */
#include "Context/OfficeImportError.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(OfficeImportError, messagesNameTheFormatInTheUsersWords)
{
    // Only the conversion message opens with the label itself; the others put "That " before it.
    // The damaged case sets its detail in parentheses, and the size is passed in megabytes: 128
    // becomes "over 128 MB".
    const QList<std::pair<OfficeImportError, QString>> cases {
        { OfficeImportError::needsConversion(u"Numbers spreadsheet"_s, u"Export it."_s),
            u"Numbers spreadsheet is a format Brindove can\u2019t read. Export it."_s },
        { OfficeImportError::lockedOrDamaged(u"Excel workbook"_s, u"Remove the password."_s),
            u"That Excel workbook is password-protected or damaged. Remove the password."_s },
        { OfficeImportError::tooLarge(u"PowerPoint deck"_s, 128),
            u"That PowerPoint deck is over 128 MB, which is too large to read during a call. Export just the sheet "
            u"or slides you need \u2014 or save it as CSV \u2014 and add that instead."_s },
        { OfficeImportError::noText(u"Excel workbook"_s),
            u"That Excel workbook has no readable text \u2014 only images, charts or drawings. Export the numbers as "
            u"CSV, or attach a screenshot of it with the Image button instead."_s },
        { OfficeImportError::damaged(u"Excel 97\u20132003 workbook (.xls)"_s, u"it uses the Zip64 format"_s),
            u"That Excel 97\u20132003 workbook (.xls) could not be read (it uses the Zip64 format). Open it in its own "
            u"app, save a fresh copy, and add that instead."_s },
    };
    for (const auto &[error, message] : cases)
        EXPECT_EQ(error.userMessage().toStdString(), message.toStdString());
    EXPECT_EQ(OfficeImportError::noText(u"A"_s), OfficeImportError::noText(u"A"_s));
    // Errors of one kind still differ when their format labels differ.
    EXPECT_FALSE(OfficeImportError::noText(u"A"_s) == OfficeImportError::noText(u"B"_s));
}

} // namespace VELMORA_UNITY_ID
