#pragma once
// Which device a port name of the CB_ComPort list opens.
//
// The list holds "COM1" .. "COM20" on every system; any other name (empty, "COM0", "COM21",
// typed text) opens nothing.
//  - Windows: the name itself.
//  - Linux: "COMn" is the virtual port <runtime>/lumatrak/ports/COMn when that exists (a link to
//    a pseudo-terminal made by the virtual board), else /dev/ttyACM<n-1>, the USB-CDC device.
//    <runtime> is $XDG_RUNTIME_DIR (when set to an absolute path), else /tmp/lumatrak-<uid>.
//    The virtual port counts only when <runtime>/lumatrak and <runtime>/lumatrak/ports are
//    directories owned by the user and writable by nobody else, and <runtime> is one too or a
//    sticky folder like /tmp, so no other user can redirect a port. A link whose board died (its ".COMn.lock" beside the
//    link is held by nobody) does not count either.
#include <QString>

namespace serial {

// 1..20 for "COM1".."COM20" exactly; 0 for anything else.
int listPortNumber(const QString& name);

// <runtime> as described above, for the current user.
QString runtimeFolder();

// The device to open for `name`, looked up in `runtime` for the user `uid`; empty when the name
// is not a list name. Reads the file system, nothing else.
QString resolvePortIn(const QString& name, const QString& runtime, unsigned uid);

// The device to open for `name` on this system; empty when the name opens nothing.
QString resolvePort(const QString& name);

// True when the virtual board that made the link COMn in `portsFolder` is gone.
bool isStaleBoardLink(const QString& portsFolder, const QString& name);

// True when `path` can hold the user's port folders: a directory of `uid` (or root) that nobody
// else may write, or a sticky one.
bool isSafeRuntimeFolder(const QString& path, unsigned uid);

// True when `path` is a directory owned by `uid` that neither group nor others may write.
bool isPrivateFolder(const QString& path, unsigned uid);

}  // namespace serial
