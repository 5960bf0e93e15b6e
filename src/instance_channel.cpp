// SPDX-License-Identifier: MIT
#include "instance_channel.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace InstanceChannel {

// The size limit is not checked here; readMessage refuses a payload above 65528 bytes. Type 2 with
// 3 payload bytes gives 00 00 00 02 00 00 00 03, then the payload.
QByteArray frameMessage(qint32 type, const QByteArray &payload)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToBigEndian<qint32>(type, frame.data());
    qToBigEndian<quint32>(quint32(payload.size()), frame.data() + 4);
    return frame + payload;
}

// "a" and "bc" give type 2 and the bytes 61 01 62 63 01. An empty piece would end splitPieces
// early.
QByteArray framePieces(const QStringList &pieces)
{
    QByteArray payload;
    for (const QString &piece : pieces)
        payload += piece.toLatin1() + '\x01';
    return frameMessage(qint32(pieces.size()), payload);
}

QStringList splitPieces(const QString &text, int count)
{
    QStringList pieces;
    if (count <= 0)
        return pieces;
    // Sized up front, so entries the split never reaches stay empty strings.
    pieces.resize(count);
    const QChar separator(1);
    qsizetype start = 0;
    qsizetype end = text.indexOf(separator, start);
    int next = 0;
    // start == end is an empty piece, which ends the split.
    while (start < end && next < count) {
        pieces[next++] = text.mid(start, end - start);
        start = end + 1;
        // Without a further separator this is -1, which ends the loop and drops unterminated text.
        end = text.indexOf(separator, start);
    }
    return pieces;
}

// Call it again with the same buffer while it returns Waiting: the header is parsed afresh from
// the buffer's start each time.
Reading readMessage(int fd, QByteArray &received)
{
    bool ended = false;
    char chunk[4096];
    while (received.size() <= MaxMessageSize) {
        // Never zero inside the loop, so a result of 0 from recv can only mean that the peer
        // closed.
        const size_t room = size_t(MaxMessageSize + 1 - received.size());
        const ssize_t got = ::recv(fd, chunk, std::min(room, sizeof chunk), 0);
        if (got > 0)
            received.append(chunk, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else {
            // Nothing more for now, or the client has gone (hung up or failed).
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }

    const qsizetype available = received.size();
    if (available >= HeaderSize) {
        const qint32 type = qFromBigEndian<qint32>(received.constData());
        const quint32 length = qFromBigEndian<quint32>(received.constData() + 4);
        const qsizetype total = HeaderSize + qsizetype(length);
        // Too long, or anything after the message: one message per
        // connection, nothing after it.
        if (length > quint32(MaxMessageSize - HeaderSize) || available > total)
            return {Reading::Broken, 0, {}};
        // Tested before `ended`, so a client that sends and closes at once still counts. With
        // length 3, 11 bytes are complete, 12 broken and 10 still waiting.
        if (available == total)
            return {Reading::Complete, type, received.sliced(HeaderSize)};
    }
    // A message cut short by a client that has left will never complete.
    return {ended ? Reading::Broken : Reading::Waiting, 0, {}};
}

std::optional<sockaddr_un> socketAddress(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    // The name must leave one byte of sun_path free: the zeroed struct then supplies the
    // terminating null.
    if (file.isEmpty() || file.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    return address;
}

bool answers(const sockaddr_un &address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // EAGAIN means that a listener exists but its queue is full. errno is read before close() can
    // change it.
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(fd);
    return answered;
}

// The caller owns the returned descriptor and must close it. A timeout of 0 would mean no limit.
int connectTo(const QString &path, int timeoutSeconds)
{
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A copy that hangs with its queue of connections full would hold the
    // connect for ever.
    const timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Unlike in answers(), a queue still full at the timeout counts as failure, since no
    // connection exists to send on.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace InstanceChannel
