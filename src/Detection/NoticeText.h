#pragma once

#include <QString>

namespace velmora {

// The words of one notification: a title and a body.
struct NoticeText
{
    QString title;
    QString body;

    bool operator==(const NoticeText &) const = default;
};

} // namespace velmora
