#pragma once
// The settings file's text format, free of widgets: the capture settings become lines and bytes,
// and bytes or lines become the values to put back. Any program can read and write the same files.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace settings {

// Line 2 of every compatible file.
inline constexpr char kIdentity[] = "Lumatrak";

// The names, each a whole line followed by its value line.
inline constexpr char kFileSettings[] = "[FileSettings]";
inline constexpr char kLcdWidth[] = "[LCD_Width]";
inline constexpr char kLcdHeight[] = "[LCD_Height]";
inline constexpr char kXStart[] = "[X_Start]";
inline constexpr char kYStart[] = "[Y_Start]";
inline constexpr char kXEnd[] = "[X_End]";
inline constexpr char kYEnd[] = "[Y_End]";
inline constexpr char kOrientation[] = "[Orientation]";
inline constexpr char kPortrait[] = "Portrait";
inline constexpr char kLandscape[] = "Landscape";

// The capture settings as the window holds them: field texts, unparsed.
struct SettingsValues {
    QString lcdWidth;
    QString lcdHeight;
    QString xStart;
    QString yStart;
    QString xEnd;
    QString yEnd;
    bool portrait = true;
};

// What a loaded file sets; an empty member leaves its field as it is.
struct SettingsChanges {
    std::optional<QString> lcdWidth;
    std::optional<QString> lcdHeight;
    std::optional<QString> xStart;
    std::optional<QString> yStart;
    std::optional<QString> xEnd;
    std::optional<QString> yEnd;
    std::optional<bool> portrait;  // true: portrait, false: landscape
};

// The 16 lines of a settings file, values exactly as given.
QStringList formatSettings(const SettingsValues& values);

// Lines to file bytes: one byte per character (Latin-1, '?' for anything else), CR LF after
// every line including the last.
QByteArray encodeLines(const QStringList& lines);

// File bytes to lines: a line ends at CR LF, a lone CR or a lone LF; the last one needs no
// line end; a NUL ends the text.
QStringList splitLines(const QByteArray& bytes);

// At least 4 lines and line 2 exactly the identity word.
bool isCompatible(const QStringList& lines);

// Every line but the last that is exactly a name takes the next line as its value, whatever
// that holds; a repeated name is applied again, so the last one wins. Unknown lines are ignored.
SettingsChanges scanSettings(const QStringList& lines);

}  // namespace settings
