// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// Keeps a second copy of the program from running: a registration under an
// identifier for the user's desktop, and a probe for it.
//
// The registration is the desktop's own (InstanceRegistry::DesktopClaims):
// on X11 a selection on the X server, elsewhere a lock in the user's private
// folder. Probe and start are one atomic step, and the registration vanishes
// with the process however it ends, so a crashed copy never blocks the next
// start. Messages come through a Unix socket (instance_channel) that the
// registry (instance_registry) places in the user's private folder, named
// after the identifier and the desktop; the socket is no part of the guard,
// so a copy without it runs all the same.
class TUniqueInstance {
public:
    using TOnUniqueInstanceMessage = std::function<void(TUniqueInstance *sender, const QStringList &pieces, int count)>;

    // One accepted connection; what it holds is the server's business.
    struct TConnection;

    // The listening end, there only while this copy listens. Ending it
    // closes every connection and removes the socket file.
    struct TServer {
        ~TServer();
        int Fd = -1;
        // Set once the socket file is ours to remove.
        QString Path;
        QSocketNotifier *Incoming = nullptr;
        std::vector<std::unique_ptr<TConnection>> Connections;
    };

    explicit TUniqueInstance(const QString &identifier);
    virtual ~TUniqueInstance();
    TUniqueInstance(const TUniqueInstance &) = delete;
    TUniqueInstance &operator=(const TUniqueInstance &) = delete;

    // Answers false only when it has taken the registration, which it then
    // keeps for StartListening (or until the guard is destroyed), or when the
    // registration cannot be made or another program holds it;
    // StartListening then says why. A copy of ours that answers on its socket
    // counts as running even when a stranger took its registration away.
    bool IsRunning();
    // Throws EError when the registration cannot be made; a socket that
    // cannot be set up costs one warning line and nothing else.
    void StartListening();

    // The probing end: the socket path where IsRunning looked for a running
    // copy. Empty before the first probe and once this copy listens itself.
    QString IpcClient;
    TOnUniqueInstanceMessage OnInstanceMessage;
    std::unique_ptr<TServer> IpcServer;
    QString Identifier;

    // Connections held at once while their messages come; a new one beyond
    // makes the oldest make way. Followers of the status are the command
    // line's (remote_commands) and are not counted here.
    static constexpr int MaxConnections = 64;

    // Only while OnInstanceMessage runs: the connection that carried the
    // message, for an answer to its sender. The caller owns the descriptor
    // (non-blocking); untaken, it is closed once the handler returns, which
    // the sender reads as the end of the answer.
    int TakeReplySocket();

    // Full socket path for a registration name
    // (InstanceRegistry::channelPath); empty when there is no private folder
    // to put it in.
    static QString ServerPath(const QString &name);
    // Whether the process at the other end of a connected local socket runs
    // as this user.
    static bool PeerIsSameUser(qintptr socketDescriptor);

private:
    std::unique_ptr<InstanceRegistry::Claim> claim(const QString &name);
    [[noreturn]] void failToCreate(const QString &why) const;
    static bool ourCopyAnswers(const QString &name);
    // Why the start cannot go on when a program not ours holds `name`;
    // empty when the holder is ours or unknown.
    static QString strangerHolding(const QString &name);
    bool listen(const QString &path, QString *detail);
    void acceptConnections();
    // Reads what the connection has brought; at its deadline, a message
    // still incomplete is dropped.
    void readMessage(TConnection *connection, bool deadline);
    void drop(TConnection *connection);
    void handleMessage(qint32 type, const QByteArray &payload);

    std::unique_ptr<InstanceRegistry::Claim> m_registration;
    // Why the last claim could not be made, for StartListening to report.
    QString m_claimFailure;
    int m_replyFd = -1;
};
