#pragma once

#include <QListView>

namespace velmora {

class Presentation;

// The live transcript: one row per line with its speaker, then the provisional text of each
// track in a quieter ink. Read-only; it follows the newest line while the reader is at the end.
class TranscriptView final : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptView)

public:
    explicit TranscriptView(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptView() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_following = true;
};

} // namespace velmora
