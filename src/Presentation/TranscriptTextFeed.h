#pragma once

#include "Presentation/TranscriptTextRenderer.h"

#include <QObject>

#include <limits>

namespace velmora {

class ChangeCoalescer;
class TranscriptModel;

// The rendered transcript kept up to date with the model's rows, as splices of its text: the text
// from `from` to the end is replaced by `text`. A growing transcript re-renders only its newest
// line, the new lines and the tail; an edit re-renders from the line before it (whose echo test
// sees it), so the text always equals a render of everything, at a cost that grows with what
// follows the edit, not with the call.
class TranscriptTextFeed final : public QObject
{
    Q_OBJECT

public:
    struct Splice
    {
        qsizetype from = 0;
        QString text;
        QList<TranscriptTextRenderer::Run> runs; // ranges relative to `text`
    };

    explicit TranscriptTextFeed(TranscriptModel &model, QObject *parent = nullptr);
    ~TranscriptTextFeed() override;

    // The segments of the text, ranges in the whole text.
    const QList<TranscriptTextRenderer::Segment> &segments() const { return m_segments; }
    // Where the tail begins.
    qsizetype bodyLength() const { return m_bodyLength; }
    qsizetype textLength() const { return m_bodyLength + m_tailLength; }

    // Applies what the model changed now instead of at the next turn.
    void flush();
    // Renders everything again and announces it as one splice from the start.
    void rebuild();

Q_SIGNALS:
    void spliced(const velmora::TranscriptTextFeed::Splice &splice);

private:
    static constexpr qsizetype none = std::numeric_limits<qsizetype>::max();

    void lineChanged(qsizetype row);
    void update();

    TranscriptModel &m_model;
    ChangeCoalescer *m_changes = nullptr;
    qsizetype m_firstChanged = 0;
    bool m_tailChanged = true;
    // Per line rendered: where its text begins and the render's state before it.
    QList<std::pair<qsizetype, TranscriptTextRenderer::BlockState>> m_marks;
    QList<TranscriptTextRenderer::Segment> m_segments;
    QList<qsizetype> m_segmentLines; // the line of each segment
    TranscriptTextRenderer::BlockState m_state;
    qsizetype m_bodyLength = 0;
    qsizetype m_tailLength = 0;
};

} // namespace velmora
