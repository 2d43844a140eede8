#pragma once

#include "Export/FollowUpDraft.h"

#include <QWidget>

#include <functional>

class QLabel;
class QUrl;

namespace velmora {

class StyledButton;

/*
 * The follow-up e-mail drafted from what the call agreed: its body (at most six lines on the
 * card, selectable), "Copy" (subject, an empty line, the body) and "Open in Mail" (a new message
 * with no recipient, subject and body filled in).
 *
 * The answer feed builds the draft (FollowUpDraft::compose) and places the card while no answer
 * streams; it hands each newer draft to setDraft(). The card never reaches the store. Its only
 * state is whether the current draft was copied: "Copied" stays until a different draft arrives.
 */
class FollowUpDraftCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FollowUpDraftCard)

public:
    // Where the card's two actions go; empty members use the system clipboard and the desktop's
    // default mail handler.
    struct Outlets
    {
        // Replaces the clipboard's whole content with this plain text.
        std::function<void(const QString &text)> copyText;
        std::function<void(const QUrl &url)> openUrl;
    };

    explicit FollowUpDraftCard(FollowUpDraft::Draft draft, QWidget *parent = nullptr);
    FollowUpDraftCard(FollowUpDraft::Draft draft, Outlets outlets, QWidget *parent = nullptr);
    ~FollowUpDraftCard() override;

    const FollowUpDraft::Draft &draft() const { return m_draft; }
    // A draft that differs in subject or body shows and clears the copied state.
    void setDraft(const FollowUpDraft::Draft &draft);
    bool copied() const { return m_copied; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void copy();
    void openMail();
    void follow();

    FollowUpDraft::Draft m_draft;
    Outlets m_outlets;
    bool m_copied = false;
    QLabel *m_body = nullptr;
    StyledButton *m_copy = nullptr;
};

} // namespace velmora
