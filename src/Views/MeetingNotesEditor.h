#pragma once

#include "Models/NotesRtf.h"

#include <QByteArray>
#include <QTextCharFormat>
#include <QTextEdit>

#include <functional>
#include <optional>

class QTextDocument;

namespace velmora {

// The rich-text editor of the meeting notes. It shows the stored RTF, hands every edit back as
// RTF and reloads only when the stored notes changed elsewhere, so typing keeps the caret, the
// selection and the undo history. Notes it cannot read or cannot store stay as they were stored,
// and `problem()` says so.
class MeetingNotesEditor final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingNotesEditor)

public:
    // The base text size, in device-independent pixels; the stored sizes are in the same unit.
    static constexpr int bodySize = 15;
    // Larger notes are not stored; the last stored notes stay.
    static constexpr qsizetype maxStoredBytes = qsizetype(2) * 1024 * 1024;

    using OnChange = std::function<void(const std::optional<QByteArray> &rtf)>;

    explicit MeetingNotesEditor(QWidget *parent = nullptr);
    ~MeetingNotesEditor() override;

    void setOnChange(OnChange onChange) { m_onChange = std::move(onChange); }
    // Loads `rtf` whatever is shown.
    void apply(const std::optional<QByteArray> &rtf);
    // Loads `rtf` only when it differs from what the editor last loaded or reported.
    void applyIfChangedExternally(const std::optional<QByteArray> &rtf);
    const std::optional<QByteArray> &lastKnown() const { return m_lastKnown; }
    // Why the shown text is not what is stored; empty when it is.
    const QString &problem() const { return m_problem; }

    // Bold, italic and underline of the selection, or of what is typed next: on unless the text at
    // the caret already has it.
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    // One pixel bigger or smaller for each part of the selection, or for what is typed next.
    void changeSize(int step);

    // The plain text of stored notes: paragraphs as line feeds; empty for none and for data that
    // cannot be read.
    static QString plainText(const std::optional<QByteArray> &rtf);
    // The stored form of a document: RTF without colours; none when it cannot be stored.
    static std::optional<QByteArray> rtf(const QTextDocument &document);
    // What of a document the notes keep, and a document of it.
    static NotesRtf::Document richText(const QTextDocument &document);
    static void setRichText(QTextDocument &document, const NotesRtf::Document &richText);
    // The formatting "Clear formatting" leaves: the base font and size in the text colour.
    static QTextCharFormat baseAttributes() { return {}; }

Q_SIGNALS:
    void problemChanged();

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void reportEdit();
    void setProblem(const QString &problem);
    void applyMargins();
    void followScheme();

    OnChange m_onChange;
    std::optional<QByteArray> m_lastKnown;
    QString m_problem;
    bool m_loading = false;
};

} // namespace velmora
