#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

class ThemedLabel;

// A row's title: a symbol in the accent colour, centred in a 16 px frame so titles line up
// whatever the symbol's width, then the title in the callout type at medium weight.
class SettingLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingLabel)

public:
    SettingLabel(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    ~SettingLabel() override;

    QString title() const;
    void setTitle(const QString &title);

private:
    ThemedLabel *m_title;
};

// One setting as a card: its content in a row (centred vertically, 12 px apart) inset 12 px at
// the sides and 8 px above and below, on the surface colour inside a hairline border.
class SettingsRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsRow)

public:
    explicit SettingsRow(QWidget *parent = nullptr);
    // The usual row: the label (or a label with its explanation), a stretch, then the control.
    SettingsRow(QWidget *label, QWidget *control, QWidget *parent = nullptr);
    ~SettingsRow() override;

    QHBoxLayout *row() const { return m_row; }

    // A label over a wrapping explanation in the caption type, 2 px apart.
    static QWidget *explained(QWidget *label, const QString &explanation, ThemedLabel **explanationLabel = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
};

// A titled group of rows: the section label, the rows 8 px apart, and a caption under them that
// wraps onto as many lines as it needs.
class SettingsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsSection)

public:
    SettingsSection(const QString &title, const QString &caption, QWidget *parent = nullptr);
    ~SettingsSection() override;

    void addRow(QWidget *row);
    QVBoxLayout *content() const { return m_content; }
    ThemedLabel *captionLabel() const { return m_caption; }
    void setCaption(const QString &caption);

private:
    QVBoxLayout *m_content;
    ThemedLabel *m_caption;
};

// The switch-style toggle of a row. Its own label is hidden: `accessibleName` names it, and
// `identifier` becomes its object name. Programmatic seeding should run under a QSignalBlocker.
class SettingsSwitch final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsSwitch)

public:
    SettingsSwitch(const QString &accessibleName, const QString &identifier, QWidget *parent = nullptr);
    ~SettingsSwitch() override;

    QSize sizeHint() const override { return { 34, 20 }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A page of the settings window: a fixed `width` x 620 scroll area over a column of sections,
// 24 px apart and inset 24 px, on the canvas colour.
class SettingsPage : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    static constexpr int standardWidth = 520;
    static constexpr int wideWidth = 560;
    static constexpr int pageHeight = 620;

    explicit SettingsPage(int width = standardWidth, QWidget *parent = nullptr);
    ~SettingsPage() override;

    void addSection(QWidget *section);
    QVBoxLayout *column() const { return m_column; }

private:
    QVBoxLayout *m_column;
};

// The reading-size row's label: "Reading text size" over what it scales.
QWidget *makeReadingSizeLabel(QWidget *parent = nullptr);

} // namespace velmora
