// Media read in the process: a file someone sent, opened, probed and searched for keyframes.
#include "FuzzSupport.h"
#include "media/MediaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString path = fuzz::asFile(data, size, QStringLiteral("input.media"));
    QString error;
    const MediaProbeInfo info = MediaReader::probe(path, &error);
    Q_UNUSED(info);
    MediaReader::keyframesAround(path, {0.0, 1.0, 5.0}, &error);
    return 0;
}
