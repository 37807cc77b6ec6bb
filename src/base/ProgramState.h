#pragma once
// The state that every operation of the main window shares.
#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

#include "base/Workflow.h"

namespace base {

constexpr int FrameBufferSize = 153600;  // 240 x 320 x 2 = 320 x 240 x 2

struct ProgramState {
    std::uint64_t TargetWindow = 0;  // a capture::WindowHandle; 0 = none
    // Flags: set means greater than 0.
    std::int32_t Captured = 0;
    std::int32_t Stretched = 0;
    std::int32_t Encoded = 0;
    QImage CaptureBitmap;  // Format_BGR888, only resized after start-up
    QImage LcdBitmap;      // Format_BGR888, only resized after start-up
    std::array<std::uint8_t, FrameBufferSize> FrameBuffer{};
    QStringList SettingsLines;
    QString AppFolder;
    double ScaleX = 0.0;
    double ScaleY = 0.0;
    QString RxLine;
    TSendState SendState = ssIdle;
};

}  // namespace base
