// The settings file as the program writes it back, all eight keys in its
// order (tests/support/settings.golden, which the end-to-end harness, the
// demo and the Debian package's settings file are made from too): what a
// site's complete file looks like.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

// The golden text with the port and the template's path filled in, and
// `extra` lines (each ending in a line break) after the [RS232C] keys.
inline std::string GoldenSettings(const std::string& portname, const std::string& html_dir,
                                  const std::string& extra = "") {
  std::ifstream file(CORVANE_GOLDEN_SETTINGS, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.empty()) throw std::runtime_error("cannot read " CORVANE_GOLDEN_SETTINGS);
  const auto fill = [&text](const std::string& word, const std::string& value) {
    text.replace(text.find(word), word.size(), value);
  };
  fill("@portname@", portname);
  fill("@HTML_DIR@", html_dir);
  text.insert(text.find("[Display]"), extra);
  return text;
}

}  // namespace testsupport
