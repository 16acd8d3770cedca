#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace zelvora {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (the self-pipe trick): the
// handler only writes the signal number into a pipe. After the first signal the default action
// is back, so a second Ctrl-C ends a shutdown that hangs.
class SignalPipe : public QObject {
    Q_OBJECT
  public:
    SignalPipe();
    ~SignalPipe() override;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool IsReady() const { return notifier_ != nullptr; }

  signals:
    void Received(int signalNumber);

  private:
    static void Handle(int signalNumber);
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zelvora
