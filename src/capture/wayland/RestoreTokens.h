#pragma once
// Restore tokens of the screen-cast portal, one per task name, in a small file of the user's
// configuration folder. A token lets a later search get the same window without the chooser.
#include <string>
#include <string_view>

namespace capture::wayland {

class RestoreTokens {
public:
    // path empty: remember nothing.
    explicit RestoreTokens(std::string path);

    // $XDG_CONFIG_HOME/lumatrak/screencast-tokens, else ~/.config/...; empty when neither is known.
    static std::string defaultPath();

    // The token stored for this task name; empty when there is none.
    std::string find(std::string_view taskName) const;
    // Replaces the task name's token (an empty token forgets it). False when the file could not
    // be written or the token is not one the portal would give.
    bool store(std::string_view taskName, std::string_view token);

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace capture::wayland
