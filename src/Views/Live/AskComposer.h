#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace velmora {

class ComposerFacade;
class StyledButton;

// The ask composer under the prompt dock: a question box whose Return asks (Shift+Return breaks
// the line), a send button, and the way to keep the typed text as a prompt of one's own.
class AskComposer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AskComposer)

public:
    AskComposer(
        ComposerFacade &composer, std::function<void(const QString &)> onSaveAsPrompt, QWidget *parent = nullptr);
    ~AskComposer() override;

    QPlainTextEdit *editor() const { return m_editor; }
    StyledButton *send() const { return m_send; }
    StyledButton *saveAsPrompt() const { return m_save; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ask();
    void followText();

    ComposerFacade &m_composer;
    std::function<void(const QString &)> m_onSaveAsPrompt;
    QPlainTextEdit *m_editor;
    StyledButton *m_send;
    StyledButton *m_save;
    Notifiers m_notifiers;
};

} // namespace velmora
