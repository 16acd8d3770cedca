#include "ui/HandoverChannel.h"

#include <QFile>
#include <QLocalSocket>

namespace zelvora {

namespace {
constexpr char kOpenRequest[] = "open\n";
constexpr char kOpenedReply[] = "opened\n";
constexpr int kConnectTimeoutMs = 2000;
constexpr qint64 kLongestRequest = 64;
}  // namespace

HandoverChannel::HandoverChannel(const QString& runtimeFolder, OpenHandler handler, QObject* parent)
    : QObject(parent), runtimeFolder_(runtimeFolder), handler_(std::move(handler)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &HandoverChannel::Accept);
}

HandoverChannel::~HandoverChannel() {
    server_.close();
    QLocalServer::removeServer(SocketPath(runtimeFolder_));
}

QString HandoverChannel::SocketPath(const QString& runtimeFolder) {
    return runtimeFolder + QStringLiteral("handover");
}

QString HandoverChannel::HandoverFilePath(const QString& runtimeFolder) {
    return runtimeFolder + QStringLiteral("Temp.torrent");
}

bool HandoverChannel::Listen() {
    const QString path = SocketPath(runtimeFolder_);
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void HandoverChannel::Accept() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        // Ours from now on: it goes only through Drop, never from inside one of its signals.
        connection->setParent(this);
        connect(connection, &QLocalSocket::readyRead, this,
                [this, connection] { ReadRequest(connection); });
        connect(connection, &QLocalSocket::disconnected, this,
                [this, connection] { Drop(connection); });
        ReadRequest(connection);
    }
}

void HandoverChannel::ReadRequest(QLocalSocket* connection) {
    if (serving_.contains(connection))
        return;
    if (!connection->canReadLine()) {
        // Anything longer than a request without its line end is not one of ours.
        if (connection->bytesAvailable() > kLongestRequest)
            connection->abort();
        return;
    }
    const QByteArray request = connection->readLine(kLongestRequest);
    if (request != kOpenRequest) {
        connection->abort();
        return;
    }
    // The open may ask the user where to save, in a nested event loop. That loop must not run
    // inside this socket's own signal, or the socket could go while its signal is on the stack.
    serving_.insert(connection);
    QMetaObject::invokeMethod(
        this, [this, connection] { Serve(connection); }, Qt::QueuedConnection);
}

void HandoverChannel::Serve(QLocalSocket* connection) {
    // The second instance may give up while the user answers; the file is opened all the same.
    handler_(HandoverFilePath(runtimeFolder_));
    serving_.remove(connection);
    if (connection->state() == QLocalSocket::ConnectedState) {
        connection->write(kOpenedReply);
        connection->flush();
        connection->disconnectFromServer();
    }
    Drop(connection);
}

void HandoverChannel::Drop(QLocalSocket* connection) {
    // One still being served is dropped when its open is done.
    if (serving_.contains(connection))
        return;
    connection->deleteLater();
}

HandoverChannel::SendResult HandoverChannel::SendFile(const QString& runtimeFolder,
                                                      const QString& file) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(runtimeFolder));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return SendResult::NoInstance;

    const QString handover = HandoverFilePath(runtimeFolder);
    QFile::remove(handover);
    // A failed copy is not ours to report: the running instance's loader says it cannot read
    // the file.
    const bool copied = QFile::copy(file, handover);

    socket.write(kOpenRequest);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return SendResult::NoInstance;
    // The running instance may be asking its user where to save: wait as long as it takes, or
    // until it goes away.
    QByteArray reply;
    while (!reply.endsWith('\n')) {
        if (!socket.waitForReadyRead(-1))
            break;
        reply += socket.readAll();
    }
    if (reply != kOpenedReply)
        return SendResult::NoInstance;
    return copied ? SendResult::Opened : SendResult::CopyFailed;
}

}  // namespace zelvora
