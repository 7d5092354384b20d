// Outside oracles run as commands: their standard output whole or line by line. The
// command text is built by the test alone; paths go in through `shell_quoted`.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace tesk_bake::testing {

inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  ::pclose(f);
  return out;
}

// The output's lines without their line feeds.
inline std::vector<std::string> capture_lines(const std::string& cmd) {
  const std::string text = capture(cmd);
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// `s` as one word for the shell, whatever it holds.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace tesk_bake::testing
