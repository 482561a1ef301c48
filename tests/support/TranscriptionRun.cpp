/*
 * Runs one transcription on a new TranscriptionService, with an optional hook to configure it
 * first, and reports the first finished signal's result and how many finished signals arrived.
 */
#include "TranscriptionRun.h"

#include <QSignalSpy>
#include <QTest>

#include "app/ProjectContext.h"
#include "transcription/TranscriptionService.h"

namespace tovaly::test {

TranscriptionRun runTranscription(ProjectContext &project, int waitMs,
                                  const std::function<void(TranscriptionService &)> &configure)
{
    TranscriptionService service;
    if (configure)
        configure(service);
    QSignalSpy finished(&service, &TranscriptionService::finished);
    service.startTranscription(&project);
    // A refusal emitted during startTranscription is already in the spy, so the wait is made only
    // while the spy is still empty.
    if (finished.isEmpty())
        finished.wait(waitMs);
    QTest::qWait(100);
    TranscriptionRun run;
    run.finishedCount = int(finished.count());
    if (!finished.isEmpty()) {
        run.ok = finished.first().at(0).toBool();
        run.message = finished.first().at(1).toString();
    }
    return run;
}

} // namespace tovaly::test
