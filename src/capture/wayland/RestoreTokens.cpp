/*
 * Keeps one token per task name in a small text file and holds nothing in memory but its path, so
 * each lookup or change parses the file anew. Reading is forgiving: a file that is missing or
 * cannot be opened gives no entries. A store reads the entries, drops those of the name, appends
 * the new one, trims from the front and writes everything back through a second file. The order of
 * lines is therefore the order of last storing, which is what makes the front the oldest.
 */
#include "capture/wayland/RestoreTokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace capture::wayland {

namespace {
constexpr std::size_t kMaxFileBytes = 256 * 1024;  // a larger file is not ours: ignored
constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::size_t kMaxEntries = 64;  // the oldest go first

using Entry = std::pair<std::string, std::string>;  // task name, token

// Space and newline separate the fields and lines of the file, so a token holding either would
// break its parsing. Bytes above ASCII fail too, whether char is signed (negative, below the
// space) or unsigned (above '~').
bool validToken(std::string_view token)
{
    if (token.empty() || token.size() > kMaxTokenBytes)
        return false;
    for (char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

// Task names may hold any byte, so the file keeps them as hex.
std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Takes lower case only, which is all toHex writes; -1 marks any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "4a6f" gives 4*16+10 = 74 and 6*16+15 = 111, the bytes "Jo". On a bad digit, bytes keeps the
// part decoded so far, so callers must look at the result first.
bool fromHex(std::string_view hex, std::string& bytes)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += char(hi * 16 + lo);
    }
    return true;
}

// Lines "<task name as hex> <token>"; malformed lines are skipped.
std::vector<Entry> readEntries(const std::string& path)
{
    std::vector<Entry> entries;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return entries;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= kMaxFileBytes) {
        text.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        // A read may bring less than asked. If the file shrank since fstat, the loop ends early
        // and the resize below cuts the unfilled tail.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        text.resize(got);
    }
    ::close(fd);

    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its newline; npos + 1 would wrap to 0 and parse that line
        // forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        Entry entry;
        const std::string_view token = line.substr(space + 1);
        if (fromHex(line.substr(0, space), entry.first) && validToken(token)) {
            entry.second = std::string(token);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Creates each level in turn, parents first: "/a/b" makes "/a", then "/a/b" once no slash is left.
// The search starts at 1 to skip the root, and levels that exist already are fine.
bool makeFolder(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}
}  // namespace

RestoreTokens::RestoreTokens(std::string path) : path_(std::move(path)) {}

std::string RestoreTokens::defaultPath()
{
    // The XDG rule: only an absolute XDG_CONFIG_HOME counts.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        folder = std::string(home) + "/.config";
    }
    return folder + "/lumatrak/screencast-tokens";
}

std::string RestoreTokens::find(std::string_view taskName) const
{
    if (path_.empty())
        return {};
    std::string token;
    for (Entry& entry : readEntries(path_))
        if (entry.first == taskName)
            token = std::move(entry.second);  // the last line of a name holds
    return token;
}

bool RestoreTokens::store(std::string_view taskName, std::string_view token)
{
    if (path_.empty() || taskName.empty() || (!token.empty() && !validToken(token)))
        return false;
    std::vector<Entry> entries = readEntries(path_);
    // Removes duplicates of the name as well; with an empty token nothing is added back, which
    // forgets it.
    std::erase_if(entries, [&](const Entry& e) { return e.first == taskName; });
    if (!token.empty())
        entries.emplace_back(std::string(taskName), std::string(token));
    // With 65 entries this erases just the first; the one appended above always stays.
    if (entries.size() > kMaxEntries)
        entries.erase(entries.begin(), entries.end() - kMaxEntries);

    std::string text;
    for (const Entry& e : entries)
        text += toHex(e.first) + ' ' + e.second + '\n';

    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolder(path_.substr(0, slash)))
        return false;
    // A whole new file replaces the old one, so a crash never leaves half a file.
    const std::string temp = path_ + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The data must be on disk before the rename makes it the real file.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; the rename is reached only
    // when both succeeded.
    if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace capture::wayland
