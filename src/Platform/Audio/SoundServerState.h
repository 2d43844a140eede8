#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// What the sound server reports about its devices and playback streams, as one copyable snapshot.
struct SoundServerSink
{
    quint32 index = 0;
    QString name;
    QString monitorSourceName;
    QString bus; // "device.bus": "pci", "usb", "bluetooth", …
    QString api; // "device.api": "alsa", "bluez5", …
    QString formFactor; // "device.form_factor": "internal", "headphone", …
    QString driver; // e.g. "module-raop-sink.c" for AirPlay, "module-bluez5-device.c"
    QString activePortName;
    QString activePortDescription;
    int activePortType = 0; // pa_device_port_type_t
    std::optional<bool> muted;
    std::optional<double> volume; // average of the channels, 1.0 at the normal level

    bool operator==(const SoundServerSink &) const = default;
};

struct SoundServerSource
{
    quint32 index = 0;
    QString name;
    bool isMonitor = false; // the monitor of a sink, not a microphone
    bool isHardware = false;
    QString bus;
    QString api;

    bool operator==(const SoundServerSource &) const = default;
};

// A playback stream of some application ("sink input").
struct SoundServerSinkInput
{
    quint32 index = 0;
    quint32 sinkIndex = 0;
    qint64 processID = 0; // "application.process.id"; 0 when unknown
    QString processBinary; // "application.process.binary"
    QString applicationName;
    QString applicationID; // "application.id" / "pipewire.access.portal.app_id" when present
    bool corked = false;
};

struct SoundServerState
{
    bool connected = false;
    QString defaultSinkName;
    QString defaultSourceName;
    QList<SoundServerSink> sinks;
    QList<SoundServerSource> sources;
    QList<SoundServerSinkInput> sinkInputs;

    const SoundServerSink *defaultSink() const;
    const SoundServerSource *defaultSource() const;
    const SoundServerSink *sink(quint32 index) const;
};

} // namespace velmora
