#pragma once
// The workflow's two states as plain values (header only, no Qt): which transmission runs, and
// the mode, which only the checked radio button holds; the window reads it from there.
#include <cstdint>

namespace base {

enum TSendState : std::int32_t { ssIdle = 0, ssSingle = 1, ssAutomatic = 2 };

// RBOffline, RBConnect, RBSetting, RBAktiv.
enum class Mode { Offline, Connection, Setting, Capture };

}  // namespace base
