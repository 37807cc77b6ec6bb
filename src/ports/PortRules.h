#pragma once
// The rules of the virtual serial ports, shared by the program and the virtual board.
//
// The port list holds "COM1" .. "COM20", then the ports beyond them that the system reports
// (up to "COM256"). On Linux a board registers its pseudo-terminal as the
// link <runtime>/lumatrak/ports/COMn and holds <runtime>/lumatrak/ports/.COMn.lock while it runs.
// <runtime> is $XDG_RUNTIME_DIR (when absolute), else /tmp/lumatrak-<uid>. The folders count only
// when no other user can redirect a port: lumatrak/ and ports/ are private (owned by the user,
// writable by nobody else); the runtime folder is private too, or sticky like /tmp and owned by
// the user or by root.
//
// Everything here works on plain values; PortSystem.h asks the system.
#include <string>
#include <string_view>
#include <vector>

namespace ports {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 20;
// Windows numbers ports up to COM256; a board that has seen many devices gets one past COM20.
inline constexpr int kMaxSystemPort = 256;

// 1..20 for "COM1".."COM20" exactly; 0 for anything else.
int listPortNumber(std::string_view name);
// 1..256 for "COM1".."COM256" exactly; 0 for anything else.
int portNumber(std::string_view name);

// The names among `reported` beyond the fixed list ("COM21" and up), each once, in ascending
// order of their numbers; anything else is left out.
std::vector<std::string> portsBeyondList(std::vector<std::string> reported);

// The runtime folder for the value of $XDG_RUNTIME_DIR (null when unset) and the user `uid`.
std::string runtimeFolderFrom(const char* xdgRuntimeDir, unsigned uid);

std::string lumatrakFolder(const std::string& runtime);
std::string portsFolder(const std::string& runtime);
// ".COMn.lock", the lock a running board holds beside its link.
std::string lockFileName(std::string_view portName);

// Permission bits as POSIX numbers them.
inline constexpr unsigned kGroupWrite = 0020;
inline constexpr unsigned kOthersWrite = 0002;
inline constexpr unsigned kSticky = 01000;

// What the system says about a path.
struct FolderStatus {
    bool folder = false;  // exists and is a directory
    unsigned owner = 0;   // user id
    unsigned mode = 0;    // permission bits, kSticky included
};

enum class FolderVerdict {
    Safe,
    NotFolder,
    OtherOwner,      // belongs to another user
    OthersCanWrite,  // group or others may write it
};

// lumatrak/ and ports/: owned by `uid`, writable by nobody else.
FolderVerdict checkPrivateFolder(const FolderStatus& status, unsigned uid);
// The runtime folder: private, or sticky and owned by `uid` or root.
FolderVerdict checkRuntimeFolder(const FolderStatus& status, unsigned uid);

}  // namespace ports
