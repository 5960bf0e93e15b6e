// SPDX-License-Identifier: MIT
// The single-instance claim on X11: the registry's desktop-wide record is a
// selection on the X server (see claimInstance).
#include "x11_platform.h"

#include "instance_registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The X server drops the selection when the window goes, and the window goes
// with the connection when the process ends, however it ends.
// WM_CLASS of the window that holds our name: instance and class, each
// followed by a NUL.
constexpr char ClaimClass[] = "noctivo\0Noctivo";
// Its owner's user id (CARDINAL).
constexpr char ClaimUser[] = "_NOCTIVO_USER";

class SelectionClaim : public InstanceRegistry::Claim {
public:
    SelectionClaim(xcb_connection_t *connection, xcb_window_t window) : m_connection(connection), m_window(window) {}
    ~SelectionClaim() override
    {
        locks.reset();
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    // On XWayland: the display's lock, as a copy on the Wayland side takes it.
    std::unique_ptr<InstanceRegistry::Claim> locks;

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
};

// XWayland names its outputs XWAYLAND0, XWAYLAND1...; a copy that comes
// through it (a start without WAYLAND_DISPLAY) shares its desktop with the
// compositor's own clients, whose environment it cannot see.
bool onXWayland()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [](const QScreen *screen) { return screen->name().startsWith(QLatin1String("XWAYLAND")); });
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection, bool *answered)
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    *answered = reply != nullptr;
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
}

} // namespace

// The registry is the X server itself: a manager selection named after the
// identifier (Noctivo_app owns _NOCTIVO_APP), held by a small window that
// is never mapped. Every spelling of the display (":0", "localhost:0", the
// host's name) reaches the same server and so the same selection, whatever
// the environment of either copy. The private folder carries only the
// message socket here: a folder that cannot be had costs that alone.
std::unique_ptr<InstanceRegistry::Claim> X11Platform::claimInstance(const QString &name, QString *error)
{
    if (!m_connection)
        return DesktopClaims::claimInstance(name, error);
    const QByteArray selectionName = '_' + name.toUtf8().toUpper();
    const std::vector<uint32_t> names = atoms({selectionName.constData(), "MANAGER"});
    const xcb_atom_t selection = names[0];
    if (selection == XCB_NONE) {
        *error = QStringLiteral("the X server gave no atom %1").arg(QString::fromUtf8(selectionName));
        return nullptr;
    }

    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(m_connection, 0, window, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    // The class tells a copy that starts while we hold the name that the
    // holder is one of ours, before our socket exists (foreignHolder).
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof ClaimClass, ClaimClass);
    // And whose copy it is: another user's session on the same display
    // shares the selection, but not our private folder.
    const uint32_t uid = ::geteuid();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(ClaimUser), XCB_ATOM_CARDINAL, 32, 1, &uid);

    // Looking and taking happen under a server grab, so two copies started
    // at the same instant cannot both see the selection free. Reading the
    // owner back tells whether the server took our claim.
    bool answered = false;
    xcb_grab_server(m_connection);
    xcb_window_t owner = selectionOwner(m_connection, selection, &answered);
    if (answered && owner == XCB_NONE) {
        xcb_set_selection_owner(m_connection, window, selection, XCB_CURRENT_TIME);
        owner = selectionOwner(m_connection, selection, &answered);
    }
    xcb_ungrab_server(m_connection);

    if (!answered || owner != window) {
        xcb_destroy_window(m_connection, window);
        flush();
        if (!answered)
            *error = QStringLiteral("the X server did not answer for %1").arg(QString::fromUtf8(selectionName));
        return nullptr;
    }

    // Manager selections announce their new owner to the root window's
    // listeners.
    sendToRoot(m_root, names[1], {XCB_CURRENT_TIME, selection, window}, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    flush();
    auto claim = std::make_unique<SelectionClaim>(m_connection, window);
    if (onXWayland()) {
        claim->locks = InstanceRegistry::claimLocks(name, {InstanceRegistry::xwaylandKey(m_display)}, error);
        if (!claim->locks)
            return nullptr;
    }
    claim->channelPath = InstanceRegistry::channelPath(name, &claim->channelProblem);
    return claim;
}

uint32_t X11Platform::nameHolder(const QString &name)
{
    if (!m_connection)
        return XCB_NONE;
    const xcb_atom_t selection = atom(('_' + name.toUtf8().toUpper()).constData());
    bool answered = false;
    return selection == XCB_NONE ? XCB_NONE : selectionOwner(m_connection, selection, &answered);
}

QString X11Platform::foreignHolder(const QString &name)
{
    const xcb_window_t owner = nameHolder(name);
    if (owner == XCB_NONE)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, owner, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    const QByteArray wmClass = reply ? QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                                  xcb_get_property_value_length(reply))
                                     : QByteArray();
    free(reply);
    if (wmClass == QByteArray(ClaimClass, sizeof ClaimClass))
        return {};
    // The instance part of the class usually names the program.
    const QByteArray program = wmClass.left(wmClass.indexOf('\0'));
    QString holder = QStringLiteral("window 0x%1").arg(owner, 0, 16);
    if (!program.isEmpty())
        holder += QStringLiteral(" of ") + QString::fromLocal8Bit(program);
    return holder;
}

QString X11Platform::otherUsersCopy(const QString &name)
{
    const xcb_window_t owner = nameHolder(name);
    const xcb_atom_t user = owner == XCB_NONE ? XCB_NONE : atom(ClaimUser);
    if (owner == XCB_NONE || user == XCB_NONE)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, owner, user, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool known = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4;
    const uint32_t uid = known ? *static_cast<const uint32_t *>(xcb_get_property_value(reply)) : 0;
    free(reply);
    if (!known || uid == ::geteuid())
        return {};
    if (const passwd *account = ::getpwuid(uid))
        return QString::fromLocal8Bit(account->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}
