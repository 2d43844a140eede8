#pragma once

#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/RecapModel.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace velmora {

class StyledButton;
class ThemedLabel;

// What the recap shows of a finished call, and the actions it may offer.
struct RecapInputs
{
    QString title; // may be empty
    double duration = 0; // the recorded length, in seconds
    QDateTime endedAt;
    std::optional<StructuredArtifact> artifact;
    std::function<void(const RecapModel::Commitment &)> onFile;
    QList<MCPServerDescriptor> destinations; // the connected apps that can take commitments
    // True: read from the whole-file transcription; false: from the live transcript; absent: no
    // statement.
    std::optional<bool> wholeFilePassRead;
    RecapStyle::AudioRoutes audio;
    std::function<void()> onExport;
    std::function<void()> onOpenTranscript;
    std::function<void()> openSettings;
};

// The left column: the artefact's decisions, summary and commitments, or the hint to run a prompt
// when the call produced none.
class RecapBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapBody)

public:
    RecapBody(const std::optional<StructuredArtifact> &artifact,
        std::function<void(const RecapModel::Commitment &)> onFile, QWidget *parent = nullptr);
    ~RecapBody() override;

    const QList<RecapModel::Commitment> &commitments() const { return m_commitments; }

private:
    QList<RecapModel::Commitment> m_commitments;
};

// The right column: where the commitments can go and where the call's words were handled.
class RecapDestinations final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapDestinations)

public:
    // The column's fixed width (QWidget::width() is taken).
    static constexpr int columnWidth = 330;

    RecapDestinations(const QList<MCPServerDescriptor> &destinations, std::optional<bool> wholeFilePassRead,
        const RecapStyle::AudioRoutes &audio, std::function<void()> openSettings, QWidget *parent = nullptr);
    ~RecapDestinations() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The after-call recap sheet's content: a header with the call's meta line and its actions, the
// recap on the left and the destinations on the right. It keeps no state beyond its inputs.
class RecapView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapView)

public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 560;

    explicit RecapView(RecapInputs inputs, QWidget *parent = nullptr);
    ~RecapView() override;

    // Shows new inputs; a column is rebuilt only when what it shows changed, so its scroll
    // position survives a ticking clock.
    void setInputs(RecapInputs inputs);

    QString metaText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildBody();
    void rebuildDestinations();

    RecapInputs m_inputs;
    ThemedLabel *m_meta;
    StyledButton *m_transcript;
    StyledButton *m_export;
    QScrollArea *m_bodyScroll;
    QHBoxLayout *m_columns = nullptr;
    RecapDestinations *m_destinations = nullptr;
};

} // namespace velmora
