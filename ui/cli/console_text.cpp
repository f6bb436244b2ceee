#include "ui/cli/console_text.h"

#include <cstdio>

#include "ui/cli/device_text.h"

std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Status(const std::string& text) {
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
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}
