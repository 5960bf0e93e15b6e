// SPDX-License-Identifier: MIT
// i3's own way to keep the taskbar's stand-in out of reach: its scratchpad.
#include "x11_platform.h"

#include <QByteArray>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// One command to i3 on its IPC socket: "i3-ipc", the payload's length and
// the message's type (0, RUN_COMMAND), both in the machine's byte order.
// The answer is read, briefly, so that i3 has done it when we go on.
bool runI3Command(const QByteArray &socketPath, const QByteArray &command)
{
    sockaddr_un address{};
    if (socketPath.isEmpty() || size_t(socketPath.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const timeval limit{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    QByteArray message("i3-ipc");
    const uint32_t header[] = {uint32_t(command.size()), 0};
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(command);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    for (qsizetype done = 0; sent && done < message.size();) {
        const ssize_t n = ::send(fd, message.constData() + done, size_t(message.size() - done), MSG_NOSIGNAL);
        sent = n > 0;
        done += sent ? n : 0;
    }
    char answer[256];
    if (sent)
        (void)::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return sent;
}

} // namespace

// i3's socket, which it names on the root; empty where i3 does not run.
QByteArray X11Platform::i3SocketPath()
{
    const xcb_atom_t property = atom("I3_SOCKET_PATH");
    if (property == XCB_NONE)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (!reply)
        return {};
    const QByteArray path(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return path;
}

// i3 gives the focus to its floating windows on `focus mode_toggle`, the
// input hint notwithstanding, and has no taskbar that the stand-in could
// serve. In its scratchpad the window is hidden and out of every focus
// command. Where i3 does not run (no socket on the root), nothing happens.
bool X11Platform::moveStandInToScratchpad()
{
    const QByteArray path = i3SocketPath();
    return !path.isEmpty() && runI3Command(path, "[id=" + QByteArray::number(m_standIn) + "] move scratchpad");
}

// The overlay, mapped at work where a compositor would keep it invisible,
// is a floating window to i3, within reach of the same focus command: under
// i3 it is mapped only while the veil shows. Asked once, after the start.
bool X11Platform::invisibleOverlayIsHarmless()
{
    if (!m_connection)
        return Platform::invisibleOverlayIsHarmless();
    if (!m_underI3)
        m_underI3 = !i3SocketPath().isEmpty();
    return compositorRunning() && !*m_underI3;
}
