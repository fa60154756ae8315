/*
 * Gets a 16-bit access code from the first source present: a named file, an environment variable,
 * or a line typed on the terminal. ObtainAccessCode picks the source and collects raw text, and
 * ParseAccessCode decides whether that text is a number in range. A source that is present but
 * holds bad text ends the search with an error; the next source is not tried.
 */
#include "tools/vtclient/access_code.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/number_text.h"

namespace vt::vtclient {
namespace {

// Reads one line from the terminal with echo off; the terminal's settings
// are restored whatever happens.
std::optional<std::string> PromptOnTerminal(std::string* error) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "no access code: give --code-file FILE or VTCLIENT_CODE (there is no terminal to ask)";
    return std::nullopt;
  }
  termios saved{};
  bool restore = ::tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With echo off, ECHONL still shows the Enter that ends the line, so later output starts on a
    // line of its own.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  static constexpr char kPrompt[] = "Access code: ";
  [[maybe_unused]] ssize_t ignored = ::write(fd, kPrompt, sizeof(kPrompt) - 1);
  std::string line;
  // Reading stops at a newline, at end of input or on an error; what came before is returned, even
  // if empty, and left to ParseAccessCode to refuse.
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  return line;
}

}  // namespace

std::optional<uint16_t> ParseAccessCode(std::string text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  size_t last = text.find_last_not_of(" \t\r\n");
  std::optional<uint32_t> value;
  // Blank text has no first character to find, so value stays unset and is refused below. For "
  // 0x10\n", first is 1 and last is 4, which passes on "0x10".
  if (first != std::string::npos) {
    value = ParseUint32(std::string_view(text).substr(first, last - first + 1));
  }
  std::fill(text.begin(), text.end(), '\0');
  // 65536 fits the 32-bit parse, so it must be refused here; the cast would turn it into 0.
  if (!value || *value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<uint16_t> ObtainAccessCode(const std::string& code_file, std::string* error) {
  std::string text;
  const char* source = nullptr;
  if (!code_file.empty()) {
    // Cleared so that a zero after a failure means getline simply found nothing, which is reported
    // as an empty file.
    errno = 0;
    std::ifstream in(code_file);
    if (!in || !std::getline(in, text)) {
      *error = "cannot read the access code file " + code_file + ": " +
               (errno ? std::strerror(errno) : "it is empty");
      return std::nullopt;
    }
    source = "the access code file";
  } else if (const char* env = std::getenv("VTCLIENT_CODE"); env != nullptr) {
    // A variable that is set but empty still counts as the source: it fails to parse and no prompt
    // follows.
    text = env;
    source = "VTCLIENT_CODE";
  } else {
    std::optional<std::string> typed = PromptOnTerminal(error);
    if (!typed) return std::nullopt;
    text = std::move(*typed);
    source = "the access code typed";
  }
  std::optional<uint16_t> code = ParseAccessCode(std::move(text));
  if (!code) *error = std::string(source) + " is not a number from 0 to 65535";
  return code;
}

}  // namespace vt::vtclient
