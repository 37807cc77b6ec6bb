/*
 * Opens a pseudo-terminal and publishes its slave side as a symbolic link COMn in a private folder
 * below the runtime folder. The constructor runs openTerminal() before registerLink(), because the
 * link needs slavePath_; either may throw PortError, and whatever was reached by then is undone.
 * Ownership of a port name rests on an flock held through lock_ from before the link is examined
 * until after it is removed. Files in the ports folder are reached relative to portsDir_, the
 * descriptor of the folder that was checked.
 */
#include "VirtualPort.h"

#include "ports/PortRules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace board {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

std::string modeText(unsigned mode)
{
    char text[8];
    // The mask leaves at most four octal digits, so the text fits: a folder with mode 0775 reads
    // "0775".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Asks the open descriptor, not the path, so the answer is about the folder used afterwards even
// if the path is renamed meanwhile. The path serves only the message.
ports::FolderStatus statusOf(int fd, const std::string& path)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        throw PortError("cannot examine folder " + path + ": " + errnoText(errno));
    return {S_ISDIR(st.st_mode), unsigned(st.st_uid), unsigned(st.st_mode & 07777)};
}

// Turns a refusal of the shared folder rules into a message for the user.
void require(ports::FolderVerdict verdict, const ports::FolderStatus& status, const std::string& path)
{
    switch (verdict) {
    case ports::FolderVerdict::Safe:
        return;
    case ports::FolderVerdict::NotFolder:
        throw PortError(path + " is not a folder");
    case ports::FolderVerdict::OtherOwner:
        throw PortError("refusing folder " + path + ": it belongs to another user (uid "
                        + std::to_string(status.owner) + ")");
    case ports::FolderVerdict::OthersCanWrite:
        throw PortError("refusing folder " + path + ": group or others can write it (mode "
                        + modeText(status.mode) + "); make it private with chmod 700");
    }
}

// Refuses a folder that is not ours alone.
void checkPrivate(int fd, const std::string& path)
{
    const ports::FolderStatus status = statusOf(fd, path);
    require(ports::checkPrivateFolder(status, getuid()), status, path);
}

// Takes the same steps as checkPrivate(), but judges by the rule for runtime folders.
void checkRuntime(int fd, const std::string& path)
{
    const ports::FolderStatus status = statusOf(fd, path);
    require(ports::checkRuntimeFolder(status, getuid()), status, path);
}

// Opens (creating with mode 0700 if missing) the folder `name` inside `parent`, never following a
// link, and checks that it is private.
int openPrivateChild(int parent, const std::string& name, const std::string& path)
{
    // EEXIST is the usual case after the first run. What exists may be anything, so the open and
    // the check below decide whether it will do.
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        throw PortError("cannot create folder " + path + ": " + errnoText(errno));
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, because building the message may change errno.
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR)
            throw PortError("refusing " + path + ": it is not a plain folder");
        throw PortError("cannot open folder " + path + ": " + errnoText(err));
    }
    try {
        checkPrivate(fd, path);
    } catch (...) {
        // The descriptor passes to the caller only on return, so a refusal has to close it here.
        close(fd);
        throw;
    }
    return fd;
}

// Opens the runtime folder. /tmp/lumatrak-<uid> is made when missing; $XDG_RUNTIME_DIR must exist.
int openRuntime(const std::string& runtime)
{
    const auto slash = runtime.find_last_of('/');
    const bool own = runtime.rfind("/tmp/lumatrak-", 0) == 0;
    if (own && slash != std::string::npos && slash + 1 < runtime.size()) {
        // "/tmp/lumatrak-1000" splits into the parent "/tmp" and the child "lumatrak-1000"; only
        // the child is created and checked as private.
        const std::string parentPath = slash == 0 ? "/" : runtime.substr(0, slash);
        const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            throw PortError("cannot open folder " + parentPath + ": " + errnoText(errno));
        try {
            const int fd = openPrivateChild(parent, runtime.substr(slash + 1), runtime);
            close(parent);
            return fd;
        } catch (...) {
            close(parent);
            throw;
        }
    }
    const int fd = open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw PortError("cannot open runtime folder " + runtime + ": " + errnoText(errno));
    try {
        checkRuntime(fd, runtime);
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}

// Returns an empty string when the name is missing or is not a link. readlinkat() adds no closing
// null, so the string is built from the returned length.
std::string readLinkAt(int dir, const std::string& name)
{
    char target[4096];
    const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
    if (n < 0)
        return {};
    return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

VirtualPort::VirtualPort(int number, const std::string& runtime)
    : name_("COM" + std::to_string(number))
{
    if (number < ports::kMinPort || number > ports::kMaxSystemPort)
        throw PortError("port number must be 1 to 256");
    try {
        openTerminal();
        registerLink(runtime);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the same cleanup
        // is done here; unregister() copes with any stage reached.
        unregister();
        if (master_ >= 0)
            close(master_);
        master_ = -1;
        throw;
    }
}

VirtualPort::~VirtualPort()
{
    // The link goes before the terminal closes, so that the name does not lead to a terminal that
    // is already gone.
    unregister();
    if (master_ >= 0)
        close(master_);
}

void VirtualPort::openTerminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        throw PortError("cannot open a pseudo-terminal: " + errnoText(errno));
    // The slave side cannot be opened until it is unlocked, so this comes before the link makes it
    // known to a host.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw PortError("cannot unlock the pseudo-terminal: " + errnoText(errno));
    char path[256];
    if (ptsname_r(master_, path, sizeof path) != 0)
        throw PortError("cannot name the pseudo-terminal: " + errnoText(errno));
    // Used twice: as the target of the link, and in unregister() to recognise the link as our own.
    slavePath_ = path;
    // Raw on the terminal's side: no echo, no CR/LF translation, no signal characters. The
    // settings live with the pair, so they hold for every later open by the host.
    termios raw {};
    if (tcgetattr(master_, &raw) != 0)
        throw PortError("cannot read the terminal settings: " + errnoText(errno));
    cfmakeraw(&raw);
    if (tcsetattr(master_, TCSANOW, &raw) != 0)
        throw PortError("cannot make the terminal raw: " + errnoText(errno));
    // Adds the flag to those already set. It belongs to this open of the master, so the host's own
    // descriptor keeps its blocking mode.
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        throw PortError("cannot make the terminal non-blocking: " + errnoText(errno));
}

void VirtualPort::registerLink(const std::string& runtime)
{
    const int base = openRuntime(runtime);
    int app = -1;
    try {
        // Each level is opened relative to the one above, whose descriptor is closed once the
        // child is open or refused. Only portsDir_ stays open, as unregister() needs it.
        app = openPrivateChild(base, "lumatrak", ports::lumatrakFolder(runtime));
        close(base);
    } catch (...) {
        close(base);
        throw;
    }
    try {
        portsDir_ = openPrivateChild(app, "ports", ports::portsFolder(runtime));
        close(app);
    } catch (...) {
        close(app);
        throw;
    }
    const std::string folder = ports::portsFolder(runtime);
    linkPath_ = folder + "/" + name_;
    const std::string lockName = ports::lockFileName(name_);

    // Take the port's lock; retry when the file we locked was removed by a board leaving.
    for (int attempt = 0; lock_ < 0; ++attempt) {
        // Without O_EXCL a lock file left by a killed board is simply used again: the flock marks
        // a running board, not the existence of the file.
        const int fd = openat(portsDir_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw PortError("cannot open lock file " + folder + "/" + lockName + ": " + errnoText(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            char pid[32] = {};
            // The holder wrote its pid here, and reading it needs no lock. The file may still be
            // empty, in which case the message leaves the pid out.
            const ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
            close(fd);
            if (err == EWOULDBLOCK) {
                std::string who = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string();
                while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
                    who.pop_back();
                throw PortError(name_ + " is in use by another board" + (who.empty() ? "" : " (pid " + who + ")")
                                + "; choose another with --port COMn");
            }
            throw PortError("cannot lock " + folder + "/" + lockName + ": " + errnoText(err));
        }
        struct stat held {}, named {};
        // A leaving board unlinks the lock file while it holds it, so we may have opened the old
        // file and locked it once it had no name. Another board could then create and lock a new
        // file for the same port. Equal device and inode show that our lock is on the file the
        // name leads to now.
        if (fstat(fd, &held) == 0 && fstatat(portsDir_, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lock_ = fd;
        } else {
            close(fd);
            // Attempts count from 0, so the sixth mismatch gives up.
            if (attempt >= 5)
                throw PortError("cannot lock " + folder + "/" + lockName + ": it keeps changing");
        }
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The old text is cut first because a shorter pid would not cover it: "99" and a newline
    // written over "12345" would leave "45" behind.
    if (ftruncate(lock_, 0) != 0 || pwrite(lock_, pid.data(), pid.size(), 0) < 0) {
        // The pid is only for the message of a second board; the lock itself holds.
    }

    struct stat existing {};
    // Looks at the link itself. Following a stale one to a vanished terminal would give ENOENT, as
    // if no link were there.
    if (fstatat(portsDir_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(existing.st_mode))
            throw PortError(linkPath_ + " exists and is not a link; remove it or choose another port");
        replacedStale_ = true;  // no live board holds its lock
    } else if (errno != ENOENT) {
        throw PortError("cannot examine " + linkPath_ + ": " + errnoText(errno));
    }
    // Make the new link under a private name, then move it over the old one in one step.
    const std::string temp = "." + name_ + ".new-" + std::to_string(getpid());
    // A leftover from an earlier process with the same pid would make symlinkat() fail, as it does
    // not replace an existing name.
    unlinkat(portsDir_, temp.c_str(), 0);
    if (symlinkat(slavePath_.c_str(), portsDir_, temp.c_str()) != 0)
        throw PortError("cannot create link " + folder + "/" + temp + ": " + errnoText(errno));
    if (renameat(portsDir_, temp.c_str(), portsDir_, name_.c_str()) != 0) {
        const int err = errno;
        unlinkat(portsDir_, temp.c_str(), 0);
        throw PortError("cannot create link " + linkPath_ + ": " + errnoText(err));
    }
    // Set only once the link is in place, so a failure before this point leaves an existing COMn
    // link alone.
    registered_ = true;
}

// May run at any stage and more than once: each descriptor is tested first and set to -1 after
// closing.
void VirtualPort::unregister()
{
    if (portsDir_ >= 0) {
        // Comparing the target spares a link that something else has put under this name since.
        if (registered_ && readLinkAt(portsDir_, name_) == slavePath_)
            unlinkat(portsDir_, name_.c_str(), 0);
        registered_ = false;
        // Only the holder of the lock removes the file. A board that was turned away has lock_ at
        // -1 and leaves the file of the running board in place.
        if (lock_ >= 0)
            unlinkat(portsDir_, ports::lockFileName(name_).c_str(), 0);
        close(portsDir_);
        portsDir_ = -1;
    }
    if (lock_ >= 0) {
        // Closing releases the flock, so it comes last: earlier, a new board could take the port
        // while our link was still being removed.
        close(lock_);
        lock_ = -1;
    }
}

}  // namespace board
