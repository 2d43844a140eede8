#pragma once

#include "Models/PromptActivitySnapshot.h"

#include <QAbstractButton>

#include <functional>

class QUrl;

namespace velmora {

class StyledButton;
class SymbolView;
class ThemedLabel;

// A flat button whose label is the row of widgets laid out in it; a click anywhere on the row
// presses it. Draws only its focus ring.
class ActivityToggle final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityToggle)

public:
    ActivityToggle(const QString &identifier, QWidget *parent = nullptr);
    ~ActivityToggle() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The blind spot an answer was started from; its quote and evidence time unfold on request when
// it has them.
class PromptActivityOriginView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptActivityOriginView)

public:
    explicit PromptActivityOriginView(const PromptActivitySnapshot::Origin &origin, QWidget *parent = nullptr);
    ~PromptActivityOriginView() override;

    const PromptActivitySnapshot::Origin &origin() const { return m_origin; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    void follow();

    PromptActivitySnapshot::Origin m_origin;
    bool m_expanded = false;
    QWidget *m_toggle = nullptr;
    SymbolView *m_chevron = nullptr;
    ThemedLabel *m_quote = nullptr;
    ThemedLabel *m_evidence = nullptr;
};

// One item an answer read from a connected app: who it came from, a link only when its address
// is safe to open, a preview of what was read and when.
class PromptActivitySourceView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptActivitySourceView)

public:
    using LinkOpener = std::function<void(const QUrl &)>;

    // `openLink` opens the checked address (the desktop's browser when empty).
    explicit PromptActivitySourceView(
        const PromptActivitySnapshot::Source &source, LinkOpener openLink = {}, QWidget *parent = nullptr);
    ~PromptActivitySourceView() override;

    const PromptActivitySnapshot::Source &source() const { return m_source; }

private:
    PromptActivitySnapshot::Source m_source;
};

} // namespace velmora
