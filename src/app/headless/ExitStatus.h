#pragma once
// The exit statuses of a run without the window; --help and the README list them.
namespace headless {

enum ExitStatus : int {
    ExitOk = 0,                // --once sent its picture, or a stop (SIGINT, SIGTERM, LM_STOP_OK)
    ExitFailure = 1,           // anything else that went wrong
    ExitBadArguments = 2,      // bad arguments, or a profile that cannot be loaded or used
    ExitWindowNotCaptured = 3, // the window is not found or cannot be captured
    ExitPortNotOpened = 4,     // the port cannot be opened
    ExitNoReply = 5,           // the board did not answer the search or the settings in time
    ExitSettingsRefused = 6,   // the board refused the settings (LM_SETTINGS_ERR)
    ExitWriteFailed = 7,       // writing to the board failed (also a lost board without --reconnect)
};

}  // namespace headless
