#pragma once

#include <QHash>
#include <QWidget>

class QPlainTextEdit;

namespace velmora {

class ThemedLabel;
class TranscriptionSettingsFacade;

// The custom vocabulary editor: a 96 px monospaced plain-text field on the sunken surface, the
// number of active terms under it while it holds text, and a warning when the term list leaves
// typed terms out. What the user types is stored as typed once per event-loop turn, so a burst of
// keystrokes (a paste, a held key) is one write and one review of the suggestions.
class GlossaryEditor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlossaryEditor)

public:
    explicit GlossaryEditor(TranscriptionSettingsFacade &settings, QWidget *parent = nullptr);
    ~GlossaryEditor() override;

    // Shows `text` as the stored vocabulary, writing nothing; an edit still pending is written first.
    void seed(const QString &text);
    QString text() const;
    QPlainTextEdit *editor() const { return m_editor; }
    ThemedLabel *countLabel() const { return m_count; }
    ThemedLabel *noticeLabel() const { return m_notice; }
    // Writes a pending edit now.
    void flush();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void edited();
    void showCounts(const QString &text);

    TranscriptionSettingsFacade &m_settings;
    QPlainTextEdit *m_editor;
    ThemedLabel *m_count;
    ThemedLabel *m_notice;
    // An edit not yet written.
    bool m_pending = false;
    // The lower-cased forms of the terms the captions last counted.
    QHash<QString, QString> m_termKeys;
};

} // namespace velmora
