#pragma once
// The application's look, set before the window is made: Qt's Fusion style
// with the window's own hint timing, and the fonts the form asks for.
#include <QFont>

#include <string>

inline constexpr const char* sans_family = "MS Sans Serif";
inline constexpr const char* tahoma_family = "Tahoma";

// Qt settings the window needs before it is made: the style (with the hint
// delay; Fusion, or the one named by Qt's -style), and the fonts it asks for
// where fontconfig lacks them.
void Prepare_Application(const std::string& style = {});
// How soon a hint shows, and how long it stays up.
void Set_Hint_Times(int pause_ms, int hide_ms);
// A font of the form: 8 pt at 96 dots per inch, or a sans-serif stand-in
// where the family is missing.
QFont UI_Font(const char* family, bool bold = false);
