#pragma once

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace velmora {

class SectionLabel;
class ThemedLabel;

// A titled block of a recap or a home panel: the title as a section label, then a count and a
// short warning note when given, over the section's content.
class RecapSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapSection)

public:
    RecapSection(
        const QString &title, std::optional<int> count, std::optional<QString> note, QWidget *parent = nullptr);
    ~RecapSection() override;

    // The section takes `content` (and owns it) under its header; earlier content is replaced.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    void setCount(std::optional<int> count);
    void setNote(std::optional<QString> note);

    SectionLabel *titleLabel() const { return m_title; }
    ThemedLabel *countLabel() const { return m_count; }
    ThemedLabel *noteLabel() const { return m_note; }

private:
    QVBoxLayout *m_column;
    SectionLabel *m_title;
    ThemedLabel *m_count;
    ThemedLabel *m_note;
    QWidget *m_content = nullptr;
};

} // namespace velmora
