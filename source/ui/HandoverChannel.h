#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QLocalSocket;

namespace zelvora {

// How a second start of the program hands its metainfo file to the instance already running:
// it copies the file to "Temp.torrent" in the private runtime folder, asks the running instance
// over a local socket in that folder to open it, and waits for the answer. Only the file's
// contents travel: the running instance never opens a path it was sent.
class HandoverChannel : public QObject {
    Q_OBJECT
  public:
    // Runs the open request; the hand-over file is the argument. The answer goes back once it
    // returns (possibly after the user has answered the loader's questions).
    using OpenHandler = std::function<void(const QString& handoverFile)>;

    // `runtimeFolder` ends with "/".
    HandoverChannel(const QString& runtimeFolder, OpenHandler handler, QObject* parent = nullptr);
    ~HandoverChannel() override;

    // Replaces a socket left behind by an instance that died; only the holder of the
    // single-instance lock may call it.
    bool Listen();

    static QString SocketPath(const QString& runtimeFolder);
    static QString HandoverFilePath(const QString& runtimeFolder);

    enum class SendResult { Opened, NoInstance, CopyFailed };
    // The second instance's side: false-like results when no instance answers. Blocks until the
    // running instance has opened the file, or has gone away.
    static SendResult SendFile(const QString& runtimeFolder, const QString& file);

  private:
    void Accept();
    void ReadRequest(QLocalSocket* connection);
    void Serve(QLocalSocket* connection);
    void Drop(QLocalSocket* connection);

    QString runtimeFolder_;
    OpenHandler handler_;
    QLocalServer server_;
    QSet<QLocalSocket*> serving_;  // open requests queued or running
};

}  // namespace zelvora
