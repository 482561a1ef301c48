// The analysis service's answer: the model's text cut down to a clip array, the clips read and
// fitted to the video's length.
#include "FuzzSupport.h"
#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "app/ProjectContext.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    static ApiService api;
    static ProjectContext project;
    static AiAnalysisService analysis(&project, &api);
    const QByteArray body = fuzz::bytes(data, size);
    QString error;
    const QJsonArray fromText = api.parseClipsJsonArrayFromModelText(QString::fromUtf8(body), error);
    const int duration = size > 0 ? data[0] * 37 : 600;
    analysis.sanitizeClipsToVideoDuration(analysis.jsonToClipList(fromText), duration);
    analysis.sanitizeClipsToVideoDuration(analysis.jsonToClipList(QJsonDocument::fromJson(body).array()), duration);
    AiAnalysisService::parseTimeToSeconds(QString::fromUtf8(body.left(64)));
    return 0;
}
