#pragma once

#include <QObject>
#include <QString>
#include <vector>

namespace vanti {

// Where the voice activity detector gets its audio: 16 kHz mono floating-point samples,
// delivered in pieces on the thread that owns the source (the microphone in the app, a file
// in tests).
class SampleSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts delivering samples. Throws VantiError with a message for the user when the
    // source cannot start (no input device, unreadable file). Samples arrive only after
    // start() has returned.
    virtual void start() = 0;
    // Stops delivering; no samples arrive after it returns. Safe to call when stopped.
    virtual void stop() = 0;

Q_SIGNALS:
    void samplesReady(const std::vector<float> &samples);
    // The source failed while running (the device went away); it delivers nothing more.
    void failed(const QString &message);
    // A finite source delivered its last sample.
    void finished();
};

} // namespace vanti
