/*
 * Reads and writes the per-window geometry file. load caps the file at kMaxFileSize and hands its
 * text to parse, which drops malformed parts field by field and filters the rest through kept.
 * save serialises the states, writes them to a randomly named temporary beside the target, syncs
 * and closes it, renames it over the target, and then flushes the folder. Fd and TempFile close
 * and unlink on every early return, so a failed save leaves no open descriptor and no stray
 * temporary. state_file_path picks the folder from XDG_CONFIG_HOME or HOME.
 */
#include "window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "framework/json.hpp"

namespace qfw::window_state {
namespace {

// Bigger than any real state file by orders of magnitude; a larger file is not ours to read.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Owns one descriptor; a negative value means none is held, so the destructor leaves it alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing can report a failed write-back; the caller must see it.
  bool close() {
    // Marks the descriptor released before closing it, so the destructor never closes it again,
    // even when close reports an error.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  // An empty path tells the destructor that the file now lives at the target and must not be
  // unlinked.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Must run before anything else can overwrite errno; it gives text like "cannot write <path>: No
// space left on device".
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// nlohmann keeps signed and unsigned integers apart, so each is range-checked on its own. Floats,
// strings and values beyond int, such as 3000000000, read as absent.
std::optional<int> read_int(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    auto v = it->get<std::int64_t>();
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      return static_cast<int>(v);
    }
  } else if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      return static_cast<int>(v);
    }
  }
  return std::nullopt;
}

std::optional<bool> read_bool(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Width and height are kept only as a pair, and so are x and y: a window with x but no y keeps no
// position.
WindowState read_window(const Json& object) {
  WindowState state;
  auto width = read_int(object, "width");
  auto height = read_int(object, "height");
  // A window of no area cannot be shown; such a size is damage, not a preference.
  if (width && height && *width > 0 && *height > 0) state.size = Size{*width, *height};
  auto x = read_int(object, "x");
  auto y = read_int(object, "y");
  if (x && y) state.position = Position{*x, *y};
  state.maximized = read_bool(object, "maximized");
  state.decorations = read_bool(object, "decorations");
  state.fullscreen = read_bool(object, "fullscreen");
  return state;
}

// Draws eight characters from 36 symbols with std::random_device to name the temporary; save tries
// another name on a clash.
std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 35);
  std::string out;
  for (int i = 0; i < 8; ++i) out += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(device)];
  return out;
}

// Refuses names that would climb out of the folder or split into more than one path part.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

// Copies only the fields whose setting is on and leaves the rest as empty optionals; both parse
// and serialise filter through it.
WindowState kept(const WindowState& state, const WindowStateSettings& settings) {
  WindowState out;
  if (settings.size) out.size = state.size;
  if (settings.position) out.position = state.position;
  if (settings.maximized) out.maximized = state.maximized;
  if (settings.decorations) out.decorations = state.decorations;
  if (settings.fullscreen) out.fullscreen = state.fullscreen;
  return out;
}

// Passing false to Json::parse turns bad text into a discarded value instead of an exception. That
// value is not an object, so the result is the empty map.
StateMap parse(std::string_view text, const WindowStateSettings& settings) {
  StateMap out;
  Json root = Json::parse(text, nullptr, false);
  if (!root.is_object()) return out;
  for (const auto& [label, value] : root.items()) {
    if (!value.is_object()) continue;
    WindowState state = kept(read_window(value), settings);
    // Leaves out windows with nothing kept, so every label in the map has at least one part.
    if (state != WindowState{}) out[label] = state;
  }
  return out;
}

// Builds one object per label in the map's sorted order, since ordered_json keeps insertion order.
// Each object holds only the kept fields, and a window with nothing kept still appears as an empty
// object.
std::string serialise(const StateMap& states, const WindowStateSettings& settings) {
  Json root = Json::object();
  for (const auto& [label, full] : states) {
    WindowState state = kept(full, settings);
    Json window = Json::object();
    if (state.size) {
      window["width"] = state.size->width;
      window["height"] = state.size->height;
    }
    if (state.position) {
      window["x"] = state.position->x;
      window["y"] = state.position->y;
    }
    if (state.maximized) window["maximized"] = *state.maximized;
    if (state.decorations) window["decorations"] = *state.decorations;
    if (state.fullscreen) window["fullscreen"] = *state.fullscreen;
    root[label] = std::move(window);
  }
  // Labels are the application's own, but a label that is not UTF-8 must not lose everyone's
  // state by throwing here.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

StateMap load(const std::filesystem::path& file, const WindowStateSettings& settings) {
  // O_CLOEXEC stops the descriptor from leaking into programs this process starts.
  int raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return {};
  Fd fd(raw);
  struct stat info {};
  // A directory, device or fifo, or a file over 1 MiB, reads as nothing saved.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
    return {};
  }
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, because the file can grow after fstat.
    if (text.size() > kMaxFileSize) return {};
  }
  return parse(text, settings);
}

Status save(const std::filesystem::path& file, const StateMap& states,
            const WindowStateSettings& settings) {
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    // Succeeds without change when the folder already exists.
    std::filesystem::create_directories(folder, ec);
    if (ec) return failure("cannot create " + folder.string() + ": " + ec.message());
  }

  const std::string text = serialise(states, settings);
  int raw = -1;
  std::filesystem::path temp_path;
  // O_EXCL makes open fail with EEXIST when the name is taken. Only that case moves on to a new
  // name, for up to 16 names; any other error stops at once.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp_path = file;
    temp_path += ".tmp-" + random_suffix();
    // Mode 0600 keeps the new file readable by its owner only, and the rename carries that mode to
    // the target.
    raw = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return failure(errno_text("cannot create", temp_path));
  }
  if (raw < 0) return failure(errno_text("cannot create", temp_path));
  Fd fd(raw);
  TempFile temp(temp_path);

  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop resumes from the count written so far.
  while (written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno_text("cannot write", temp.path()));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so after a crash the target holds either the old
  // text or the whole new one.
  if (::fsync(fd.get()) != 0) return failure(errno_text("cannot flush", temp.path()));
  if (!fd.close()) return failure(errno_text("cannot close", temp.path()));
  if (::rename(temp.path().c_str(), file.c_str()) != 0) {
    return failure(errno_text("cannot replace", file));
  }
  // From here the temporary path names the real file, so TempFile must not unlink it.
  temp.release();

  // The rename itself is durable only once the folder is flushed; failing that loses nothing
  // that was there before, so it is not reported.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    Fd dir_fd(dir);
    ::fsync(dir_fd.get());
  }
  return success();
}

// Both names are checked before either variable is looked at, so a bad identifier fails even with
// a valid HOME. For example, with XDG_CONFIG_HOME unset, HOME /home/u, identifier app and file
// windows.json, the result is /home/u/.config/app/windows.json.
Result<std::filesystem::path> state_file_path(std::optional<std::string_view> xdg_config_home,
                                              std::optional<std::string_view> home,
                                              std::string_view identifier,
                                              std::string_view file_name) {
  if (!is_plain_name(identifier) || !is_plain_name(file_name)) {
    return failure("the window state file needs a plain folder and file name");
  }
  std::filesystem::path base;
  // Relative values are invalid for XDG variables and would depend on the working directory.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    base = std::filesystem::path(*xdg_config_home);
  } else if (home && !home->empty() && home->front() == '/') {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return failure("neither XDG_CONFIG_HOME nor HOME names a folder");
  }
  return base / std::string(identifier) / std::string(file_name);
}

Result<std::filesystem::path> state_file_path(std::string_view identifier,
                                              std::string_view file_name) {
  // An unset variable becomes nullopt; a variable set to an empty value is passed on and refused
  // by the empty check.
  return state_file_path(env("XDG_CONFIG_HOME"), env("HOME"), identifier, file_name);
}

}  // namespace qfw::window_state
