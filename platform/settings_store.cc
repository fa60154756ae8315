// Names match without regard to ASCII case, as the registry values they stand
// in for do. A write never loses the other lines: when the existing file
// cannot be read, the write fails instead of replacing it.
#include "platform/settings_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/number_text.h"
#include "platform/small_file.h"

namespace vt {
namespace {

constexpr char kDefaultSettingsPath[] = "/etc/vtserver/vtserver.conf";

// The result points into `text`, so it lives no longer than that text does. '\r' counts as blank,
// which lets files with CRLF line ends parse like others. Text of blanks alone gives an empty
// view.
std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The first line of `rest`, without its '\n'; `rest` moves on past it.
std::string_view TakeLine(std::string_view* rest) {
  // Without a '\n', `end` is npos and the line is all that remains. "a\n" yields one line, not a
  // second empty one, since `rest` is then empty and the callers' loops stop.
  const size_t end = rest->find('\n');
  std::string_view line = rest->substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view{} : rest->substr(end + 1);
  return line;
}

// The name of a `Name=value` line, or nothing for comments and other lines.
std::optional<std::string_view> LineName(std::string_view line) {
  std::string_view trimmed = Trim(line);
  // A comment mark counts only as the first non-blank character: in `A=1 # x` the value is "1 #
  // x".
  if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return std::nullopt;
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(trimmed.substr(0, eq));
}

// The path as it goes into a warning line: control bytes would break the
// line, or forge another.
std::string PrintablePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20, and turn UTF-8 names into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Creates missing parents first by calling itself on the path up to the last slash. For "/a/b"
// with neither present it makes "/a", then "/a/b". Returns 0 or an errno value, and ENOTDIR when
// something other than a folder is in the way.
int MakeFolders(const std::string& folder) {
  if (folder.empty()) return 0;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int error = MakeFolders(folder.substr(0, slash)); error != 0) return error;
  }
  // EEXIST is no failure, because another process may create the folder between the stat and this
  // call.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

SettingsStore::SettingsStore(std::string path, WarningSink warn)
    : path_(std::move(path)), warn_(std::move(warn)) {
  for (const std::string& name : RemoveLeftoverTemporaries(path_)) {
    Warn("removed " + PrintablePath(name) +
         ", left beside the settings file by an interrupted write");
  }
}

void SettingsStore::Warn(const std::string& text) const {
  // Only the latest text is remembered, so two different warnings that take turns are each passed
  // on every time. A successful load does not clear it.
  if (text == last_warning_) return;
  last_warning_ = text;
  if (warn_) {
    warn_(text);
  } else {
    std::fprintf(stderr, "settings: %s\n", text.c_str());
  }
}

// A missing file is an ordinary state: it gives ENOENT with no warning and leaves `why` alone. The
// other failures warn and fill `why` with the reason, without the file's name.
int SettingsStore::Load(std::string* contents, std::string* why) const {
  const SmallFileResult result = ReadSmallFile(path_, kMaxFileBytes, contents);
  const std::string file = "settings file " + PrintablePath(path_);
  std::string reason;
  int error = 0;
  switch (result.status) {
    case SmallFileStatus::kRead:
      return 0;
    case SmallFileStatus::kMissing:
      return ENOENT;
    case SmallFileStatus::kNotRegular:
      reason = "is not a regular file; it is not read and every value takes its default";
      Warn(file + " " + reason);
      error = EINVAL;
      break;
    case SmallFileStatus::kTooLarge:
      reason = "is larger than 1 MiB; it is not read and every value takes its default";
      Warn(file + " " + reason);
      error = EFBIG;
      break;
    case SmallFileStatus::kFailed:
      reason = std::string("cannot be read (") + std::strerror(result.sys_error) +
               "); every value takes its default";
      Warn("cannot read " + file + " (" + std::strerror(result.sys_error) +
           "); every value takes its default");
      error = result.sys_error;
      break;
  }
  if (why != nullptr) *why = std::move(reason);
  return error;
}

std::string SettingsStore::DefaultPath() {
  const char* env = std::getenv("VTSERVER_SETTINGS");
  // A variable that is set but empty counts as unset.
  if (env != nullptr && env[0] != '\0') return env;
  return kDefaultSettingsPath;
}

int SettingsStore::ReadEntries(std::vector<Entry>* entries, std::string* why) const {
  std::string contents;
  // On failure `entries` stays as it was; on success the parsed lines are appended to what it
  // already holds.
  if (int error = Load(&contents, why); error != 0) return error;
  ParseEntries(contents, entries);
  return 0;
}

void SettingsStore::ParseEntries(std::string_view contents, std::vector<Entry>* entries) {
  std::string_view rest = contents;
  // Blank lines and comments advance the number too, so it matches what an editor shows.
  for (int number = 1; !rest.empty(); ++number) {
    std::string_view line = TakeLine(&rest);
    auto line_name = LineName(line);
    if (!line_name) {
      std::string_view trimmed = Trim(line);
      if (!trimmed.empty() && trimmed[0] != '#' && trimmed[0] != ';') {
        entries->push_back(
            {.line = number, .name = std::string(trimmed), .value = {}, .malformed = true});
      }
      continue;
    }
    // The first '=' splits the line, so `A = b=c` has the name "A" and the value "b=c".
    entries->push_back({.line = number,
                        .name = std::string(*line_name),
                        .value = std::string(Trim(line.substr(line.find('=') + 1)))});
  }
}

bool SettingsStore::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters alone ('A' 65 becomes 'a' 97), whatever the locale; other bytes must
    // match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> SettingsStore::ReadText(std::string_view name) const {
  std::vector<Entry> entries;
  // A file that cannot be read looks to the caller just like a name that is not there.
  if (ReadEntries(&entries) != 0) return std::nullopt;
  std::optional<std::string> found;
  // The last line of a name wins, so an appended line overrides.
  for (Entry& entry : entries) {
    // Moving the value out is fine, as `entries` is local and each entry is visited once.
    if (!entry.malformed && SameName(entry.name, name)) found = std::move(entry.value);
  }
  return found;
}

std::optional<uint32_t> SettingsStore::Read(std::string_view name) const {
  std::optional<std::string> text = ReadText(name);
  if (!text) return std::nullopt;
  return ParseUint32(*text);
}

int SettingsStore::Write(std::string_view name, uint32_t value) {
  // '=' would cut the name short when read back, a newline would start another line, and a leading
  // '#' would make the line a comment.
  if (Trim(name).empty() || name.find_first_of("=\n#") != std::string_view::npos) return EINVAL;
  std::string contents;
  // With ENOENT `contents` is empty and the write goes on to build a new file; other errors stop
  // here, before anything is replaced.
  if (int error = Load(&contents); error != 0 && error != ENOENT) return error;

  std::string out;
  // Room for '=', at most ten digits (4294967295) and the '\n', 12 bytes in all.
  out.reserve(contents.size() + name.size() + 16);
  std::string line_text = std::string(name) + "=" + std::to_string(value) + "\n";
  bool written = false;
  std::string_view rest = contents;
  while (!rest.empty()) {
    std::string_view line = TakeLine(&rest);
    auto line_name = LineName(line);
    // The first match is replaced where it stands. Writing 5 to A turns "A=1, B=2, a=3", one per
    // line, into "A=5, B=2".
    if (line_name && SameName(*line_name, name)) {
      if (!written) out += line_text;  // later duplicates would override it: drop them
      written = true;
      continue;
    }
    out.append(line);
    // A last line that lacked its '\n' gains one here, so that a line added below does not run
    // into it.
    out += '\n';
  }
  if (!written) out += line_text;

  // "x.conf" gives an empty folder, for which MakeFolders does nothing; "/x.conf" gives "/";
  // "/etc/v/x.conf" gives "/etc/v".
  size_t slash = path_.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string()
                       : slash == 0               ? std::string("/")
                                                  : path_.substr(0, slash);
  if (int error = MakeFolders(folder); error != 0) return error;

  mode_t mode = 0644;
  struct stat st {};
  // An existing file keeps its permission bits; the mask drops the file type that st_mode also
  // carries.
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return ReplaceFileAtomically(
      path_, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), mode);
}

}  // namespace vt
