#pragma once

#include <QString>

// Whether the holder of a task's lock still lives: a process of this machine, or a job the
// scheduler still has (asked through its own squeue program).
class TaskLiveness final
{
public:
    TaskLiveness() = delete;

    static bool processAlive(qint64 pid);
    // 1 queued or running, 0 gone, -1 cannot tell (no scheduler here, or it did not answer).
    static int schedulerJobAlive(const QString &job);
};
