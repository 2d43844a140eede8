#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QButtonGroup;
class QDialog;
class QPlainTextEdit;
class QVBoxLayout;

namespace velmora {

// What the two decision sheets share: their frame, the labelled field, the multi-line field and
// the status picker.
namespace DecisionSheetParts {

inline constexpr int sheetWidth = 480;
inline constexpr int singleLineHeight = 34;
inline constexpr int multiLineMinimum = 70;
inline constexpr int multiLineMaximum = 120;

// The sheet's column: groups `Space::l` apart, inset `Space::xl` on every edge.
QVBoxLayout *frame(QWidget *sheet);
// The heading in the title type and the explanation under it, wrapping onto all its lines.
QVBoxLayout *header(const QString &heading, const QString &explanation);
// A section caption over its control.
QVBoxLayout *labelled(const QString &label, QWidget *control);

// Keeps one window-modal sheet over `host` for what `open()` names (the store's token for the
// review or edit it holds open; none when nothing is), made by `make`. A sheet whose token is no
// longer the open one goes without answering for it: what it showed has ended already. Returns
// the function to call whenever the store's fields change; it is called once here.
std::function<void()> presentWhileOpen(
    QWidget *host, std::function<std::optional<quint64>()> open, std::function<QDialog *(quint64 token)> make);

} // namespace DecisionSheetParts

// A multi-line text editor on the sunken fill with a hairline border, 70 to 120 px high as its
// text grows (or between a number of lines, when given); longer text scrolls inside.
class SheetTextEditor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SheetTextEditor)

public:
    SheetTextEditor(
        const QString &text, const QString &identifier, const QString &accessibleName, QWidget *parent = nullptr);
    ~SheetTextEditor() override;

    QPlainTextEdit *editor() const { return m_editor; }
    // Grows between `minimum` and `maximum` lines of its font in place of the pixel range.
    void setLineRange(int minimum, int maximum);

Q_SIGNALS:
    // The card took a new height for its text: the sheet refits around it.
    void heightChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();

    QPlainTextEdit *m_editor;
    std::optional<std::pair<int, int>> m_lines;
};

// A segmented picker of fixed values. Its buttons sit in a non-exclusive group so that a value
// outside the list shows no segment selected; picking a segment selects that one only.
class StatusSegments final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusSegments)

public:
    // `identifier` names the picker; each segment is "<identifier>.<value>".
    StatusSegments(const QStringList &values, const QString &selected, const QString &identifier,
        const QString &accessibleName, QWidget *parent = nullptr);
    ~StatusSegments() override;

    // The value of the selected segment; empty when none is.
    QString selection() const;
    void setSelection(const QString &value);
    QList<QAbstractButton *> segments() const;

Q_SIGNALS:
    // The user picked a segment (the selected one again too).
    void picked(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_values;
    QButtonGroup *m_group;
};

} // namespace velmora
