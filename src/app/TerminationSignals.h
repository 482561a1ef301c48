#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the termination signals of the process (SIGINT, SIGTERM, SIGHUP) into a Qt signal on the
// event loop: the handler only writes the signal's number into a socket pair, the notifier reads
// it back. One instance per process. Does nothing where the platform has no such signals.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // The next signal of this number ends the process at once, the way it would without a handler
    // (a second Ctrl-C while the first one is still being handled).
    static void restoreDefault(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
