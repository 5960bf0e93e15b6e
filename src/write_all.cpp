// SPDX-License-Identifier: MIT
#include "write_all.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// Each pass resumes after the bytes the last call accepted, so short writes lose nothing; empty
// input succeeds without a call.
bool writeAll(int fd, const QByteArray &bytes, WriteTo to)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const char *from = bytes.constData() + done;
        const size_t left = size_t(bytes.size() - done);
        const ssize_t wrote = to == WriteTo::Socket ? ::send(fd, from, left, MSG_NOSIGNAL) : ::write(fd, from, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero also fails, or a descriptor accepting nothing would loop forever.
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}
