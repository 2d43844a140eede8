#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace velmora {

struct SavedSession;
class SymbolView;

// What a saved call produced, one titled block per outcome section; nothing for a call without
// any outcome. Reads only the call it is given.
class PastCallOutcomeView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallOutcomeView)

public:
    explicit PastCallOutcomeView(const SavedSession &session, QWidget *parent = nullptr);
    ~PastCallOutcomeView() override;
};

// One row of what was asked of the assistant: the question and its time, folding open on the
// answer. Starts closed; a row without an answer discloses nothing.
class PastCallAskedRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallAskedRow)

public:
    PastCallAskedRow(const QString &prompt, const std::optional<QString> &time, const std::optional<QString> &answer,
        QWidget *parent = nullptr);
    ~PastCallAskedRow() override;

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    QAbstractButton *header() const { return m_header; }
    // The answer, or none.
    QWidget *answer() const { return m_answer; }

private:
    QAbstractButton *m_header;
    SymbolView *m_chevron;
    QWidget *m_answer = nullptr;
    bool m_open = false;
};

} // namespace velmora
