#pragma once

#include <QString>

#include <functional>

class ProjectContext;
class TranscriptionService;

namespace tovaly::test {

// The outcome of one transcription run, waited for until its finished signal (and a little
// longer, so that a second, wrong finished signal would be counted too).
struct TranscriptionRun
{
    bool ok = false;
    QString message;
    int finishedCount = 0;
};

TranscriptionRun runTranscription(ProjectContext &project, int waitMs = 240000,
                                  const std::function<void(TranscriptionService &)> &configure = {});

} // namespace tovaly::test
