// Status lines of the command line: to standard error, each one line that
// starts with the program's name; results alone go to standard output.
#pragma once

#include <string>

// The window's texts break lines with "\r\n" for its boxes; a terminal takes "\n".
std::string TerminalText(const std::string& text);

// "tivesta: <text>\n" on standard error.
void Status(const std::string& text);
