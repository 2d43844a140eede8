#pragma once

#include "Models/AI/MarkdownBlocks.h"

#include <QList>
#include <QRectF>
#include <QTextBrowser>

#include <functional>
#include <optional>

class QTextCursor;

namespace velmora {

namespace AnswerAttributed {
struct StyledText;
}

// One answer's Markdown as selectable, read-only styled text with its block chrome (code surfaces,
// quote bars, rules) painted under the glyphs. While an answer streams, each new text restyles and
// replaces only the blocks that changed, so Qt lays out only those, and the selection survives as
// long as it still fits. Model text never goes through Qt's rich-text readers.
class AnswerTextView final : public QTextBrowser
{
    Q_OBJECT

public:
    explicit AnswerTextView(QWidget *parent = nullptr);
    ~AnswerTextView() override;

    // Shows `markdown` at the reading `scale`; a text equal to the shown one changes nothing.
    void showAnswer(const QString &markdown, double scale);
    // Opens a clicked link; only http, https and mailto targets reach it.
    void setLinkOpener(std::function<void(const QUrl &)> opener);

    struct Chrome
    {
        enum class Kind { surface, quoteBar, rule };
        Kind kind;
        QRectF rect; // in the viewport
    };
    // What paintEvent draws under the text, in drawing order.
    QList<Chrome> blockChrome() const;
    // The same for the blocks that reach into `region` (a code surface that starts above it whole).
    QList<Chrome> blockChrome(const QRectF &region) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<Chrome> chromeWithin(const std::optional<QRectF> &region) const;
    void replaceFrom(qsizetype firstBlock);
    void insertStyled(QTextCursor &cursor, const AnswerAttributed::StyledText &styled, bool firstInDocument);

    MarkdownBlockStream m_stream;
    double m_scale = 1;
    // How many paragraphs (QTextBlocks) each answer block takes.
    QList<int> m_paragraphs;
    std::function<void(const QUrl &)> m_opener;
};

} // namespace velmora
