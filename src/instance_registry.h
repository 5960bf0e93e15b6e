// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// Where the copies of the program on one desktop find one another: the
// identifier they register under, the user's private folders, the names of
// the channel's socket and of the lock files in them, and the claims. A
// backend adds only what its desktop keeps for all its clients (the X
// selection, the XWayland display), through DesktopClaims.
namespace InstanceRegistry {

// What the copies of the program register under.
extern const QString Identifier;

// One running copy per desktop. A claim is the desktop's own record that
// this process runs under a name; it lasts until the claim is destroyed
// or the process ends, however it ends.
struct Claim {
    virtual ~Claim() = default;
    // Where this copy listens for other copies (channelPath); empty when
    // there is no private folder, `channelProblem` then says why.
    QString channelPath;
    QString channelProblem;
};

// What a desktop contributes to the registry. Claiming is one atomic step:
// of copies that try at once, exactly one gets the claim.
//
// Without a desktop-wide record (Wayland, offscreen) the claim is an
// flock() on a lock file in the user's private folder (privateFolder),
// so there the folder is part of the guard and a claim fails without it.
class DesktopClaims {
public:
    virtual ~DesktopClaims() = default;
    // Null when another process holds `name` (*error stays empty), or when
    // the claim cannot be made, which *error then explains in words the user
    // can act on.
    virtual std::unique_ptr<Claim> claimInstance(const QString &name, QString *error);
    // Who holds `name` when that is not a copy of ours, in a few words for
    // the user ("window 0x400001 of xclip"); empty when it is ours or the
    // desktop cannot tell.
    virtual QString foreignHolder(const QString &name);
    // The user name (or "uid N") under which a copy of ours that holds
    // `name` runs, when that is another user than this process's: two
    // users' sessions on one X display share one registration. Empty
    // otherwise, and where the desktop's registration is the user's own.
    virtual QString otherUsersCopy(const QString &name);
};

// Locks `name` in each private folder for each of `desktops` (keys as
// desktopKey() gives them); null when one of them is held already, with
// *error empty, or when none can be had, *error then saying why.
std::unique_ptr<Claim> claimLocks(const QString &name, const QStringList &desktops, QString *error);
// The lock files that claims hold now, for an end that runs no destructor.
std::vector<QByteArray> heldLockFiles();

// The socket of a copy of ours registered under `name` on this desktop,
// in the private folder; empty without one (*problem then says why).
QString channelPath(const QString &name, QString *problem = nullptr);
// The user's private folders for sockets and locks: /run/user/<uid> when
// it is the user's and 0700, else /tmp/noctivo-<uid>, made 0700 when
// missing, chosen from the user id alone, so that every start of this
// user finds it; and XDG_RUNTIME_DIR when it is set, the user's and 0700,
// which no other user can take. Empty when none can be trusted; *problem
// then names the folder, what is wrong and what to do. privateFolder is
// the first of them, where the channel's socket goes.
QStringList privateFolders(QString *problem = nullptr);
QString privateFolder(QString *problem = nullptr);
QString choosePrivateFolder(const QByteArray &preferred, const QByteArray &fallback, QString *problem);
// The name of the socket (and lock) file without its suffix: `name` and
// this desktop, or a hash of them where the path would not fit a socket
// address.
QString channelBase(const QString &folder, const QString &name, const QString &desktop = {});
// The key of an XWayland display in the names of locks (":1" gives
// "xwayland-:1"): a copy on a Wayland desktop claims its XWayland display
// too, and a copy that reaches the desktop through XWayland claims the
// same, so that only one of them runs.
QString xwaylandKey(const QByteArray &display);

} // namespace InstanceRegistry
