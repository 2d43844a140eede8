#pragma once

#include "DesignSystem/ColorScheme.h"
#include "Presentation/TranscriptTextFeed.h"

#include <QTextEdit>

#include <optional>

class QMenu;

namespace velmora {

class TranscriptModel;

// The live transcript as one read-only, selectable text. It grows by splicing the renderer's new
// text at its end; a reader who has scrolled up keeps the reading position and the selection,
// and a reader at the bottom keeps following the newest line (with the live scroll policy's
// hysteresis). Scrolling the view does itself (a splice, a resize) is kept apart from the
// reader's own. A selection is held by line, so it survives a render of everything.
class SelectableTranscriptText final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectableTranscriptText)

public:
    explicit SelectableTranscriptText(TranscriptModel &model, QWidget *parent = nullptr);
    ~SelectableTranscriptText() override;

    // Shared with the host: the host sets it to jump to the newest line; the view clears it when
    // the reader scrolls away and sets it again when the reader comes back to the bottom.
    bool followsLatest() const { return m_follows; }
    void setFollowsLatest(bool follows);
    // The quote of the current selection; empty when nothing is selected.
    const QString &selectionQuote() const { return m_quote; }
    // The first speaker name (not "You" or "Them") among the lines the selection touches.
    std::optional<QString> speakerForSelection() const;
    const QList<TranscriptTextRenderer::Segment> &segments() const { return m_feed->segments(); }
    // The context menu the reader gets at `position` (viewport coordinates); the caller owns it.
    QMenu *contextMenu(const QPoint &position);

Q_SIGNALS:
    void followsLatestChanged(bool follows);
    void selectionQuoteChanged(const QString &quote);
    void renameSpeakerRequested(const QString &speaker);
    void askAboutSelectionRequested();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Anchor
    {
        QUuid line; // none: in the tail
        qsizetype offset = 0; // from the line's body start, or from the tail's start
    };
    enum class Intent { followBottom, preserve };

    void applySplice(const TranscriptTextFeed::Splice &splice);
    Anchor anchor(qsizetype position) const;
    // `lines`: the index of each line's segment.
    qsizetype resolve(const Anchor &anchor, const QHash<QUuid, qsizetype> &lines) const;
    void rerenderIfStyleChanged();
    void beginViewportMutation();
    void scheduleViewport(Intent intent, int value = 0);
    void applyViewport(Intent intent, int value);
    void readerWillScroll();
    void positionChanged();
    void publishPosition(bool readerDriven);
    void publishSelection();

    TranscriptTextFeed *m_feed;
    bool m_follows = true;
    QString m_quote;
    ColorScheme m_renderedScheme = ColorScheme::light;
    double m_renderedScale = 1.0;
    quint64 m_viewportGeneration = 0;
    std::optional<quint64> m_activeMutation;
    bool m_publishPending = false;
    bool m_pendingIsReaderDriven = false;
    bool m_nextChangeIsReaderDriven = false;
    bool m_splicing = false;
    std::optional<std::pair<Anchor, Anchor>> m_selection; // anchor and position, by line
};

} // namespace velmora
