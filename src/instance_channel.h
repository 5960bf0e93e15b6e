// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/un.h>

// The single-instance guard's message channel, a Unix socket: how a message
// is framed and split into pieces, and how it is sent and read. The guard
// (unique_utils) listens on it; the command line (remote_commands) sends its
// commands over it.
namespace InstanceChannel {

// Wire format of one message: type number (signed 32-bit, big-endian),
// payload length (unsigned 32-bit, big-endian), payload bytes. A connection
// carries one message and nothing else.
inline constexpr int HeaderSize = 8;
inline constexpr int MaxMessageSize = 64 * 1024; // header included

QByteArray frameMessage(qint32 type, const QByteArray &payload);
// A message of pieces, as the program sends them: the number of pieces as
// the type, and each piece followed by the character with code 1.
QByteArray framePieces(const QStringList &pieces);
// The pieces of a payload: each piece is followed by the character with
// code 1, an empty piece ends the split, and the result holds exactly
// `count` entries (none when count <= 0).
QStringList splitPieces(const QString &text, int count);

// What a connection has brought so far.
struct Reading {
    enum State {
        Waiting, // more is to come
        Complete, // one whole message
        Broken, // no message will come: too long, something after it, or cut short
    } state = Waiting;
    qint32 type = 0;
    QByteArray payload;
};
// Reads what the non-blocking socket `fd` has ready into `received` (one
// byte past the largest message at most, which is enough to tell an
// oversize one) and says what it makes.
Reading readMessage(int fd, QByteArray &received);

// The address of the socket file at `path`; none when the path is empty or
// too long for a socket.
std::optional<sockaddr_un> socketAddress(const QString &path);
// Whether something listens at the address.
bool answers(const sockaddr_un &address);
// A blocking connection to whoever listens at `path`, whose sends give up
// after `timeoutSeconds`; -1 when none answers.
int connectTo(const QString &path, int timeoutSeconds);

} // namespace InstanceChannel
