#pragma once

#include "Export/StoredZIPWriter.h"
#include "Models/AssistantAnswerDocument.h"
#include "Platform/Async/Errors.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::AssistantDOCXExporter {

// Why a Word package could not be built; userMessage() is what the user reads.
class ExportError final : public Error
{
public:
    enum class Code {
        archiveTooLarge,
        tooManyParts,
    };
    explicit ExportError(Code code);
    Code code() const { return m_code; }
    QString userMessage() const override;

private:
    Code m_code;
};

// The parts of a WordprocessingML package of the document, in archive order: the title, the
// prompt, the answer, the blind spots and the earlier exchanges, one paragraph per line. Text
// that XML cannot carry (control characters, lone surrogates) is dropped.
QList<ZIPEntry> packageParts(const AssistantAnswerDocument &document);
// The Word package's ZIP headers (UTF-8 names, 1 January 1980) and its ExportError.
extern const ZIPProfile zipProfile;
// The .docx bytes of the document; throws ExportError.
QByteArray package(const AssistantAnswerDocument &document);
// The title made safe as a file name ("Brindove Assistant Answer" when nothing is left), at most
// 80 characters, then " — " and the day when a date is given, then ".docx".
QString suggestedFilename(const QString &title, const std::optional<QDateTime> &date);

} // namespace velmora::AssistantDOCXExporter
