// Status lines of the command line: to standard error, each one line that
// starts with the program's name; results alone go to standard output.
#pragma once

#include <string>

// The window's texts break lines with "\r\n" for its boxes; a terminal takes "\n".
std::string TerminalText(const std::string& text);

// -q: from here on Status says nothing; Problem still does.
void SetQuiet(bool quiet);

// "tivesta: <text>\n" on standard error, one such line per line of `text`:
// what is going on (searching, a session open, how it ended).
void Status(const std::string& text);
// The same, also under -q: why a command fails, or what the user must know
// of the host (a refusal, a missing privilege, an address nobody can use).
void Problem(const std::string& text);

// Whether a typed answer says yes: "y" or "yes" in either case, blanks
// around it allowed. Anything else, an empty line above all, is no: Enter
// alone must never change the host's tables.
bool IsYes(const std::string& answer);

// "tivesta: <question> [y/N] " on standard error and one line read from
// standard input; false at its end or on any answer but yes.
bool AskYesNo(const std::string& question);
