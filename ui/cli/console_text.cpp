/*
 * Status and Problem both go through WriteLines, which writes every line of a text to standard
 * error as "tivesta: <line>". quietStatus, set by SetQuiet, silences Status only. AskYesNo prompts
 * on standard error, reads one line from standard input and leaves the verdict to IsYes.
 */
#include "ui/cli/console_text.h"

#include <cctype>
#include <cstdio>
#include <iostream>

#include "ui/cli/device_text.h"

namespace {

// False until SetQuiet runs; plain global state read on every Status call.
bool quietStatus = false;

void WriteLines(const std::string& text) {
  std::string lines;
  std::size_t start = 0;
  const std::string terminal = TerminalText(text);
  // Each line cleaned on its own: a device's name inside may carry anything.
  while (start <= terminal.size()) {
    const std::size_t end = terminal.find('\n', start);
    const std::string line = terminal.substr(start, end == std::string::npos ? end : end - start);
    // A window's paragraph break is no line of its own on a terminal.
    if (!line.empty()) lines += "tivesta: " + PrintableText(line) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A closed standard error fails here with EPIPE; nothing else happens.
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' right before '\n' is dropped; a lone '\r' stays, and PrintableText later turns
    // it into '?'.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void SetQuiet(bool quiet) {
  quietStatus = quiet;
}

void Status(const std::string& text) {
  if (!quietStatus) WriteLines(text);
}

void Problem(const std::string& text) {
  WriteLines(text);
}

bool IsYes(const std::string& answer) {
  std::size_t begin = 0;
  std::size_t end = answer.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(answer[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(answer[end - 1]))) --end;
  std::string word;
  for (std::size_t i = begin; i < end; ++i) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(answer[i])));
  }
  // "Y", " yes " and "YES" give true; "", "ye" and "yes please" give false.
  return word == "y" || word == "yes";
}

bool AskYesNo(const std::string& question) {
  std::fprintf(stderr, "tivesta: %s [y/N] ", PrintableText(question).c_str());
  std::fflush(stderr);
  std::string answer;
  // At end of input the newline ends the prompt line, so the next message starts on a fresh line.
  if (!std::getline(std::cin, answer)) {
    std::fputs("\n", stderr);
    return false;
  }
  return IsYes(answer);
}
