#pragma once

#include <QWidget>

class QProgressBar;

namespace velmora {

class SentenceEmbeddingFacade;
class StyledButton;
class ThemedLabel;

// The on-device sentence-embedding model that matches skills and past calls by meaning: its state
// (waiting for first need, downloading with a progress bar, ready, or failed with the reason and
// Try again).
class SentenceEmbeddingSettings final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SentenceEmbeddingSettings)

public:
    explicit SentenceEmbeddingSettings(SentenceEmbeddingFacade &facade, QWidget *parent = nullptr);
    ~SentenceEmbeddingSettings() override;

private:
    void follow();

    SentenceEmbeddingFacade &m_facade;
    ThemedLabel *m_status;
    QProgressBar *m_progress;
    StyledButton *m_retry;
};

} // namespace velmora
