#include "PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::PlatformWording {

QString thisComputer()
{
    return u"this computer"_s;
}

QString yourComputer()
{
    return u"your computer"_s;
}

QString anotherComputer()
{
    return u"another computer"_s;
}

QString systemSettings()
{
    return u"your system settings"_s;
}

QString soundSettings()
{
    return u"your system's sound settings"_s;
}

QString keyring()
{
    return u"the keyring"_s;
}

QString keyringLocked()
{
    return u"Account credentials are temporarily unavailable. Unlock "_s + keyring() + u" and try again."_s;
}

QString commandKey()
{
    return u"Ctrl"_s;
}

QString microphoneSettings()
{
    return u"your system's sound settings → Input"_s;
}

QString soundServer()
{
    return u"the sound server (PipeWire or PulseAudio)"_s;
}

} // namespace velmora::PlatformWording
