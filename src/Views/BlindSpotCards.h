#pragma once

#include "Models/Suggestion.h"

#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QVBoxLayout;
class QVariantAnimation;

namespace velmora {

class HoverFade;
class StyledButton;

// One blind-spot card of the live call. It owns no data and calls no service: the pane hands in
// the record and the actions and passes a new record when the card changes (once covered, say).
// The actions run inside the button's press: a pane that drops the card from one uses deleteLater.
class SuggestionCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SuggestionCard)

public:
    // The width of the kind-coloured bar at the leading edge.
    static constexpr int kindEdgeWidth = 2;

    // Without `onCover` the card has no cover button.
    SuggestionCard(const Suggestion &suggestion, std::function<void()> onAsk, std::function<void()> onDismiss,
        std::function<void()> onCover = {}, bool hideEvidence = false, QWidget *parent = nullptr);
    ~SuggestionCard() override;

    const Suggestion &suggestion() const { return m_suggestion; }
    // Redraws from a newer copy of the same card; hover and copied state stay.
    void setSuggestion(const Suggestion &suggestion);
    bool isHovering() const;
    bool copied() const { return m_copied; }
    // How far the card has come in (0 gone, 1 in place): it fades with it, on top of any dimming.
    double presence() const { return m_presence; }
    void setPresence(double presence);
    // Comes in (fades in as it grows to its height) or goes out (the reverse, then deletes itself
    // later) over the smooth motion; at once with reduced motion.
    void enter();
    void leave();
    bool isLeaving() const { return m_leaving; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void applyOpacity();
    void move(bool entering);
    void dimTo(double opacity);
    void copyTest();

    Suggestion m_suggestion;
    std::function<void()> m_onAsk;
    std::function<void()> m_onDismiss;
    std::function<void()> m_onCover;
    bool m_hideEvidence;
    bool m_copied = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column;
    HoverFade *m_hover;
    QList<QGraphicsOpacityEffect *> m_hoverFaded;
    QGraphicsOpacityEffect *m_dimmed;
    QVariantAnimation *m_dimming;
    QVariantAnimation *m_motion = nullptr;
    double m_dim = 1.0;
    double m_presence = 1.0;
    bool m_leaving = false;
};

// The rhetoric watch's current note, with a dismiss button.
class RhetoricNoteCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RhetoricNoteCard)

public:
    RhetoricNoteCard(const QString &note, std::function<void()> onDismiss, QWidget *parent = nullptr);
    ~RhetoricNoteCard() override;

    bool isHovering() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HoverFade *m_hover;
    QGraphicsOpacityEffect *m_dismissFade;
};

// The facilitation watch's current note, with a dismiss button.
class FacilitationNoteCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FacilitationNoteCard)

public:
    FacilitationNoteCard(const QString &note, std::function<void()> onDismiss, QWidget *parent = nullptr);
    ~FacilitationNoteCard() override;

    bool isHovering() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HoverFade *m_hover;
    QGraphicsOpacityEffect *m_dismissFade;
};

} // namespace velmora
