#pragma once

#include "Models/ComposerAttachmentFeedback.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace velmora {

class ActivitySpinner;
class HoverFade;
class ThemedLabel;
struct ContextFolder;

// The small round remove control of the attachment chips, drawn in two colour tokens (the mark,
// then the disc); `opacity` lets a chip fade it in on hover.
class ChipRemoveButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipRemoveButton)

public:
    ChipRemoveButton(int side, bool onPicture, QWidget *parent = nullptr);
    ~ChipRemoveButton() override;

    void setOpacityFunction(std::function<double()> opacity) { m_opacity = std::move(opacity); }
    double currentOpacity() const { return m_opacity ? m_opacity() : 1.0; }
    QSize sizeHint() const override { return { m_side, m_side }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    bool m_onPicture;
    std::function<double()> m_opacity;
};

// What a picked file's import has come to: its kind, name and status, with a cancel or remove
// control.
class ComposerAttachmentStatusChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerAttachmentStatusChip)

public:
    ComposerAttachmentStatusChip(
        const ComposerAttachmentFeedback::Item &item, std::function<void()> onRemove, QWidget *parent = nullptr);
    ~ComposerAttachmentStatusChip() override;

    const ComposerAttachmentFeedback::Item &item() const { return m_item; }
    ThemedLabel *statusLabel() const { return m_status; }
    ActivitySpinner *spinner() const { return m_spinner; }
    ChipRemoveButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ComposerAttachmentFeedback::Item m_item;
    ThemedLabel *m_status;
    ActivitySpinner *m_spinner = nullptr;
    ChipRemoveButton *m_remove;
};

// A folder attached to the call, with how many of its files were indexed.
class ComposerFolderChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerFolderChip)

public:
    ComposerFolderChip(const ContextFolder &folder, std::function<void()> onRemove, QWidget *parent = nullptr);
    ~ComposerFolderChip() override;

    ThemedLabel *countLabel() const { return m_count; }
    ChipRemoveButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemedLabel *m_count;
    ChipRemoveButton *m_remove;
};

// An image waiting to go with the next question: its thumbnail, decoded and scaled once, and a
// remove control that shows while the pointer is over it.
class ImageChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageChip)

public:
    // Pictures beyond this are not decoded for a thumbnail.
    static constexpr qsizetype maxDecodedBytes = 20 * 1024 * 1024;

    ImageChip(
        const QString &name, const QByteArray &imageData, std::function<void()> onRemove, QWidget *parent = nullptr);
    ~ImageChip() override;

    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    bool isHovering() const;
    ChipRemoveButton *removeButton() const { return m_remove; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_thumbnail;
    HoverFade *m_hover;
    ChipRemoveButton *m_remove;
};

} // namespace velmora
