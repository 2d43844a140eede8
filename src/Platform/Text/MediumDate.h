#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

namespace velmora {

// ICU's medium date style without a time, in the user's locale and the system time zone, read when
// it is made. Falls back to Qt's short date when ICU cannot open or format.
class MediumDate final
{
public:
    MediumDate();
    ~MediumDate();
    MediumDate(const MediumDate &) = delete;
    MediumDate &operator=(const MediumDate &) = delete;

    QString operator()(const QDateTime &date) const;

private:
    struct Format;
    std::unique_ptr<Format> m_format;
};

} // namespace velmora
