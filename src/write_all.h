// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// What a descriptor leads to: a socket is written without SIGPIPE, so that
// a peer that has gone costs a failed write and not the process.
enum class WriteTo { File, Socket };

// Writes all of `bytes` to `fd`, however many writes it takes, again after
// a signal; false when one fails (a full disk, a peer that has gone).
bool writeAll(int fd, const QByteArray &bytes, WriteTo to = WriteTo::File);
