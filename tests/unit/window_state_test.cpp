/*
 * Checks how window state is kept on disk: serialise and parse turn a StateMap, keyed by window
 * label, into JSON text and back, and they drop whatever the WindowStateSettings do not keep. load
 * and save read and write that text at a path, and state_file_path picks the path from the
 * config-folder settings. The disk tests work inside a fresh TempDir, which also removes itself
 * afterwards. The damaged-content table shows that a bad value costs only that value or that
 * window, while a file that cannot be read as a whole gives an empty map.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/services/window_state.hpp"

namespace qfw::window_state {
// Readable failures instead of raw bytes.
void PrintTo(const WindowState& s, std::ostream* os) {
  // std::to_string has no bool overload, so the optional flags print as 1 or 0, and "-" means the
  // property is absent.
  auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
  *os << "{size "
      << (s.size ? std::to_string(s.size->width) + "x" + std::to_string(s.size->height) : "-")
      << ", at "
      << (s.position ? std::to_string(s.position->x) + "," + std::to_string(s.position->y) : "-")
      << ", max " << opt(s.maximized) << ", deco " << opt(s.decorations) << ", full "
      << opt(s.fullscreen) << "}";
}
}  // namespace qfw::window_state

namespace {

namespace fs = std::filesystem;
namespace ws = qfw::window_state;

// Only the file name is given here, and the other members keep their defaults. The tests treat
// those defaults as keeping every property, and the filtering test switches some of them off from
// this.
const qfw::WindowStateSettings kAll{".window-state.json"};

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the writable string buffer in place and creates the folder with
  // a unique name; a null result means nothing was made, so the constructor throws.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qv-window-state-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  // Owner permissions are added to the folder first so remove_all can enter it. The error_code
  // overloads are used so the destructor never throws.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// The names are sorted so the comparisons do not depend on the order the directory returns.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every property is filled in. fullscreen is present but false, which is not the same as absent,
// and the position has a negative x.
ws::WindowState full_state() {
  ws::WindowState s;
  s.size = ws::Size{1400, 900};
  s.position = ws::Position{-1920, 40};
  s.maximized = true;
  s.decorations = true;
  s.fullscreen = false;
  return s;
}

// The second window has only a size, which checks that absent properties stay absent after a round
// trip.
TEST(WindowStateFile, RoundTripsEveryKeptProperty) {
  ws::StateMap states;
  states["main"] = full_state();
  ws::WindowState partial;
  partial.size = ws::Size{800, 600};
  states["second"] = partial;
  EXPECT_EQ(ws::parse(ws::serialise(states, kAll), kAll), states);
}

TEST(WindowStateFile, KeepsOnlyWhatTheSettingsKeep) {
  qfw::WindowStateSettings no_position = kAll;
  no_position.position = false;
  no_position.fullscreen = false;
  ws::StateMap states{{"main", full_state()}};
  std::string text = ws::serialise(states, no_position);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("fullscreen"), std::string::npos);

  // Reading also ignores what is not kept, even when the file has it.
  ws::WindowState expected = full_state();
  // The text is written with kAll, so it does hold a position and fullscreen; parsing with the
  // narrower settings must still drop both.
  expected.position.reset();
  expected.fullscreen.reset();
  EXPECT_EQ(ws::parse(ws::serialise(states, kAll), no_position).at("main"), expected);
}

// An input that cannot be read as an object of windows gives an empty map. Within a window, size
// needs both width and height as positive whole numbers in range, or it is dropped. Position needs
// integer x and y, and 1e2 is refused. Flags must be real booleans, and unknown keys are ignored.
// A window left with no valid property is not kept at all, so {"main":{}} gives an empty map, and
// so does a window with only a width. An entry that is not an object, such as "other":"x", is
// skipped.
TEST(WindowStateFile, DamagedContentCostsOnlyTheDamagedPart) {
  auto with = [](auto&& fill) {
    ws::WindowState s;
    fill(s);
    return ws::StateMap{{"main", s}};
  };
  struct Case {
    const char* text;
    ws::StateMap expected;
  };
  const Case cases[] = {
      {"", {}},
      {"not json", {}},
      {"\xff\xfe{}", {}},
      {R"({"main":{"width":800,"height":600)", {}},  // cut short while writing
      {"[1,2]", {}},
      {"null", {}},
      {R"({"main":5})", {}},
      {R"({"main":{}})", {}},
      {R"({"main":{"width":800}})", {}},
      {R"({"main":{"width":800,"height":"600","x":1,"y":2}})", with([](ws::WindowState& s) {
         s.position = ws::Position{1, 2};
       })},
      {R"({"main":{"width":800.5,"height":600,"maximized":true}})",
       with([](ws::WindowState& s) { s.maximized = true; })},
      {R"({"main":{"width":0,"height":600,"decorations":false}})",
       with([](ws::WindowState& s) { s.decorations = false; })},
      {R"({"main":{"width":-800,"height":600,"fullscreen":true}})",
       with([](ws::WindowState& s) { s.fullscreen = true; })},
      {R"({"main":{"width":10000000000,"height":600,"x":0,"y":0}})", with([](ws::WindowState& s) {
         s.position = ws::Position{0, 0};
       })},
      {R"({"main":{"width":800,"height":600,"x":1e2,"y":0}})", with([](ws::WindowState& s) {
         s.size = ws::Size{800, 600};
       })},
      {R"({"main":{"width":800,"height":600,"maximized":"yes","fullscreen":null}})",
       with([](ws::WindowState& s) {
         s.size = ws::Size{800, 600};
       })},
      {R"({"main":{"width":800,"height":600,"visible":false}})", with([](ws::WindowState& s) {
         s.size = ws::Size{800, 600};
       })},
      {R"({"other":"x","main":{"x":-5,"y":-6}})", with([](ws::WindowState& s) {
         s.position = ws::Position{-5, -6};
       })},
  };
  // SCOPED_TRACE tags each failure with its input text, so the failing row can be found in the
  // table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ws::parse(c.text, kAll), c.expected);
  }
}

TEST(WindowStateFile, VisibilityIsNeverWritten) {
  std::string text = ws::serialise({{"main", full_state()}}, kAll);
  EXPECT_EQ(text.find("visible"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// The last file in this test is a valid 2 MiB of spaces followed by {} (2 << 20 is 2097152 bytes),
// yet it still loads as no state.
TEST(WindowStateFile, LoadTreatsEveryUnreadableFileAsNoState) {
  TempDir dir;
  EXPECT_TRUE(ws::load(dir.path() / "missing.json", kAll).empty());
  EXPECT_TRUE(ws::load(dir.path(), kAll).empty());  // a folder where the file should be
  write(dir.path() / "garbage.json", "{\"main\":");
  EXPECT_TRUE(ws::load(dir.path() / "garbage.json", kAll).empty());
  write(dir.path() / "huge.json", std::string(2 << 20, ' ') + "{}");
  EXPECT_TRUE(ws::load(dir.path() / "huge.json", kAll).empty());
  write(dir.path() / "good.json", R"({"main":{"width":900,"height":700}})");
  EXPECT_EQ(ws::load(dir.path() / "good.json", kAll).at("main").size, (ws::Size{900, 700}));
}

// The missing nested folders must be created. The second save must replace the first completely,
// and the file must end up with exactly what serialise produces.
TEST(WindowStateFile, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "config" / "com.example.app" / ".window-state.json";
  ws::StateMap first{{"main", full_state()}};
  ASSERT_TRUE(ws::save(file, first, kAll));
  EXPECT_EQ(ws::load(file, kAll), first);

  ws::StateMap second{{"main", ws::WindowState{ws::Size{1024, 640}, std::nullopt, false,
                                               std::nullopt, std::nullopt}}};
  ASSERT_TRUE(ws::save(file, second, kAll));
  EXPECT_EQ(ws::load(file, kAll), second);
  EXPECT_EQ(read(file), ws::serialise(second, kAll));
  // No temporary file stays behind.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{".window-state.json"});
}

// A folder named state.json sits where the file should go. The save must fail, leave no stray file
// beside it, and leave the folder's contents alone.
TEST(WindowStateFile, AFailedSaveLeavesTheOldFileAndNoLitter) {
  TempDir dir;
  // The target is a folder: the final rename cannot replace it.
  const fs::path blocked = dir.path() / "state.json";
  fs::create_directory(blocked);
  write(blocked / "keep", "x");
  EXPECT_FALSE(ws::save(blocked, {{"main", full_state()}}, kAll));
  // No temporary file may be left next to the blocked target.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(read(blocked / "keep"), "x");

  // The folder cannot be created because a file is in the way.
  write(dir.path() / "plain", "x");
  EXPECT_FALSE(ws::save(dir.path() / "plain" / "state.json", {}, kAll));

  // A read-only folder: the previous file is untouched (root ignores permissions; skip there).
  if (::geteuid() != 0) {
    const fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    write(ro / "state.json", "previous");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(ws::save(ro / "state.json", {{"main", full_state()}}, kAll));
    EXPECT_EQ(read(ro / "state.json"), "previous");
    // Write permission is given back here so that TempDir can delete the folder.
    fs::permissions(ro, fs::perms::owner_all);
  }
}

// In these cases an XDG value is used only when it is absolute and not empty; otherwise HOME plus
// .config is used. With no HOME, or an empty one, the result is an error. The identifier and the
// file name must each be one non-empty path part, so "..", "a/b", "../f" and "" are all refused.
TEST(WindowStateFile, PathFollowsTheConfigFolderConvention) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt xdg, home;
    const char* identifier;
    const char* file;
    const char* expected;  // nullptr: an error
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "com.example.app", ".window-state.json",
       "/x/cfg/com.example.app/.window-state.json"},
      {std::nullopt, "/home/u", "com.example.app", ".window-state.json",
       "/home/u/.config/com.example.app/.window-state.json"},
      {"", "/home/u", "com.example.app", "f", "/home/u/.config/com.example.app/f"},
      {"relative/cfg", "/home/u", "com.example.app", "f", "/home/u/.config/com.example.app/f"},
      {std::nullopt, std::nullopt, "com.example.app", "f", nullptr},
      {std::nullopt, "", "com.example.app", "f", nullptr},
      {"/x", "/home/u", "..", "f", nullptr},
      {"/x", "/home/u", "a/b", "f", nullptr},
      {"/x", "/home/u", "com.example.app", "../f", nullptr},
      {"/x", "/home/u", "", "f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.identifier) + "/" + c.file);
    auto path = ws::state_file_path(c.xdg, c.home, c.identifier, c.file);
    if (!c.expected) {
      EXPECT_FALSE(path);
    } else {
      // If a success was expected, the returned error message is printed with the failure.
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(path.value(), fs::path(c.expected));
    }
  }
}

}  // namespace
