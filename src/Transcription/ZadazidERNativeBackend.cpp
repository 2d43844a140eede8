#include "Transcription/ZadazidERNativeBackend.h"

#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace velmora {

bool ZadazidERNativeBackend::allowsRuntimeEnvironment(const QHash<QString, QString> &environment)
{
    static const QString blocking[] = { u"TRANSCRIBE_DUMP_DIR"_s, u"TRANSCRIBE_DUMP_ALL_BLOCKS"_s,
        u"TRANSCRIBE_DUMP_SUB_BLOCKS"_s, u"TRANSCRIBE_SORTFORMER_OFFLINE_DUMP"_s,
        u"TRANSCRIBE_SORTFORMER_COMPRESS_DUMP"_s, u"TRANSCRIBE_MEL_FROM_REF"_s, u"GGML_METAL_CAPTURE_COMPUTE"_s };
    for (const QString &name : blocking) {
        if (environment.contains(name))
            return false;
    }
    return true;
}

QHash<QString, QString> ZadazidERNativeBackend::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

} // namespace velmora
