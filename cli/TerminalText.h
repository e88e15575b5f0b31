#pragma once
// Text on its way to the terminal: what hongyan-send prints may come from a server or a file, in
// the system code page or in UTF-8, and may hold control characters that a terminal would obey.

#include <string>

#include "platform/CodePage.h"  // IsUtf8

// `text` as it may be shown on a UTF-8 terminal: UTF-8 as it is, anything else converted from the
// system code page; CR LF becomes LF, line breaks and blanks at the end go; every other control
// character is spelled out (ESC as \x1b, the C1 controls as \u009b).
std::string ForTerminal(const std::string& text);
