// Build-time tool for the built-in page files. Two jobs:
//
//   embed_assets --configure INPUT OUTPUT [NAME VALUE]...
//       Copies a page file byte for byte, replacing each @NAME@ token by its VALUE and nothing
//       else (CMake's own configure step would rewrite line ends and blank unknown @words@).
//
//   embed_assets --output FILE.cpp
//                [--asset URL-PATH MEDIA-TYPE FILE]...   one entry of the served table, in order
//                [--text MEMBER FILE]...                 one member of BuiltinTexts, in order
//                [--icon FILE]                           the application icon (PNG), as is
//       Compresses each asset with Brotli and writes a C++ source that defines
//       quorvane::builtin_assets() and quorvane::builtin_texts() (src/lib/builtin_files.hpp).
//
// The data is written as string literals split into short pieces: they compile quickly, unlike
// long integer initialiser lists, and no piece comes near a compiler's literal limits.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct AssetEntry {
  std::string url_path;
  std::string media_type;
  std::filesystem::path file;
};

struct TextEntry {
  std::string member;
  std::filesystem::path file;
};

struct Options {
  std::filesystem::path output;
  std::filesystem::path icon;
  std::vector<AssetEntry> assets;
  std::vector<TextEntry> texts;
};

std::optional<Options> parse_args(std::span<char*> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const size_t left = args.size() - i - 1;
    if (arg == "--output" && left >= 1) {
      options.output = args[++i];
    } else if (arg == "--asset" && left >= 3) {
      AssetEntry entry{args[i + 1], args[i + 2], args[i + 3]};
      i += 3;
      options.assets.push_back(std::move(entry));
    } else if (arg == "--icon" && left >= 1) {
      options.icon = args[++i];
    } else if (arg == "--text" && left >= 2) {
      TextEntry entry{args[i + 1], args[i + 2]};
      i += 2;
      options.texts.push_back(std::move(entry));
    } else {
      std::cerr << "embed_assets: unexpected or incomplete argument '" << arg << "'\n";
      return std::nullopt;
    }
  }
  if (options.output.empty()) {
    std::cerr << "embed_assets: --output is required\n";
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> brotli_compress(std::string_view input, BrotliEncoderMode mode) {
  size_t capacity = BrotliEncoderMaxCompressedSize(input.size());
  if (capacity == 0) capacity = input.size() + 1024;  // the bound is unknown only for huge inputs
  std::string out(capacity, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The texts reach pages as JSON strings, which must be valid UTF-8: refuse anything else here,
// where the fault can still be fixed, rather than when a page asks for it.
bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (extra > s.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// One C++ string literal per line, each holding at most kPieceBytes input bytes. Octal escapes
// take at most three digits, so a following digit character can never be swallowed.
constexpr size_t kPieceBytes = 512;

void write_literal(std::ostream& out, std::string_view bytes) {
  if (bytes.empty()) {
    out << "\"\"";
    return;
  }
  for (size_t start = 0; start < bytes.size(); start += kPieceBytes) {
    const std::string_view piece = bytes.substr(start, kPieceBytes);
    out << "\n    \"";
    for (const char ch : piece) {
      const auto c = static_cast<unsigned char>(ch);
      // '?' is escaped so that no "??x" reads as a trigraph to a compiler that still knows them.
      if (c == '"' || c == '\\' || c == '?') {
        out << '\\' << ch;
      } else if (c == '\n') {
        out << "\\n";
      } else if (c >= 0x20 && c < 0x7f) {
        out << ch;
      } else {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\%03o", c);
        out << escaped;
      }
    }
    out << '"';
  }
}

void write_array(std::ostream& out, std::string_view name, std::string_view bytes,
                 std::string_view comment) {
  out << "// " << comment << "\n";
  out << "constexpr char " << name << "[] =";
  write_literal(out, bytes);
  out << ";\n\n";
}

std::string cpp_string(std::string_view s) {
  std::ostringstream out;
  write_literal(out, s);
  std::string text = out.str();
  // Short values stay on the line of their use.
  if (text.starts_with("\n    ")) text.erase(0, 5);
  return text;
}

bool write_if_changed(const std::filesystem::path& path, const std::string& content) {
  if (const auto existing = read_file(path); existing && *existing == content) return true;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Written aside and renamed, so an interrupted build never leaves half a file behind.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

int run(const Options& options) {
  std::ostringstream src;
  src << "// Generated by tools/embed_assets from the page files at build time. Do not edit.\n\n"
         "#include \"lib/builtin_files.hpp\"\n\n"
         "namespace quorvane {\n\nnamespace {\n\n";

  for (size_t i = 0; i < options.assets.size(); ++i) {
    const AssetEntry& entry = options.assets[i];
    const auto bytes = read_file(entry.file);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << entry.file << "\n";
      return 1;
    }
    const bool text = !entry.media_type.starts_with("image/");
    const auto compressed = brotli_compress(*bytes, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
    if (!compressed) {
      std::cerr << "embed_assets: cannot compress " << entry.file << "\n";
      return 1;
    }
    write_array(src, "kAsset" + std::to_string(i), *compressed,
                entry.url_path + ": " + std::to_string(bytes->size()) + " bytes, Brotli " +
                    std::to_string(compressed->size()));
  }

  for (size_t i = 0; i < options.texts.size(); ++i) {
    const TextEntry& entry = options.texts[i];
    const auto bytes = read_file(entry.file);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << entry.file << "\n";
      return 1;
    }
    if (!is_utf8(*bytes)) {
      std::cerr << "embed_assets: " << entry.file << " is not valid UTF-8\n";
      return 1;
    }
    write_array(src, "kText" + std::to_string(i), *bytes,
                entry.member + ": " + std::to_string(bytes->size()) + " bytes");
  }

  std::string icon;
  if (!options.icon.empty()) {
    const auto bytes = read_file(options.icon);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << options.icon << "\n";
      return 1;
    }
    icon = *bytes;
  }
  write_array(src, "kIcon", icon, "application icon: " + std::to_string(icon.size()) + " bytes");

  src << "constexpr qfw::EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < options.assets.size(); ++i) {
    const std::string name = "kAsset" + std::to_string(i);
    src << "    {" << cpp_string(options.assets[i].url_path) << ", "
        << cpp_string(options.assets[i].media_type) << ",\n     std::string_view(" << name
        << ", sizeof " << name << " - 1)},\n";
  }
  if (options.assets.empty()) src << "    {\"\", \"\", {}},\n";
  src << "};\n\n";

  src << "constexpr BuiltinTexts kTexts{\n";
  for (size_t i = 0; i < options.texts.size(); ++i) {
    const std::string name = "kText" + std::to_string(i);
    src << "    ." << options.texts[i].member << " = std::string_view(" << name << ", sizeof "
        << name << " - 1),\n";
  }
  src << "};\n\n}  // namespace\n\n";

  src << "qfw::AssetTable builtin_assets() { return qfw::AssetTable(kAssets, "
      << options.assets.size() << "); }\n\n"
      << "const BuiltinTexts& builtin_texts() { return kTexts; }\n\n"
      << "std::string_view builtin_icon_png() { return std::string_view(kIcon, sizeof kIcon - 1); "
         "}\n\n"
      << "}  // namespace quorvane\n";

  if (!write_if_changed(options.output, src.str())) {
    std::cerr << "embed_assets: cannot write " << options.output << "\n";
    return 1;
  }
  return 0;
}

struct ConfigureOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::vector<std::pair<std::string, std::string>> settings;  // token name, value
};

std::optional<ConfigureOptions> parse_configure_args(std::span<char*> args) {
  if (args.size() < 2 || args.size() % 2 != 0) {
    std::cerr << "embed_assets: --configure INPUT OUTPUT [NAME VALUE]...\n";
    return std::nullopt;
  }
  ConfigureOptions options{args[0], args[1], {}};
  for (size_t i = 2; i < args.size(); i += 2) options.settings.emplace_back(args[i], args[i + 1]);
  return options;
}

std::string fill_tokens(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const auto& [name, value] : settings) {
    const std::string token = "@" + name + "@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
      at += value.size();  // a value that contains its own token is not expanded again
    }
  }
  return text;
}

int run_configure(const ConfigureOptions& options) {
  const auto text = read_file(options.input);
  if (!text) {
    std::cerr << "embed_assets: cannot read " << options.input << "\n";
    return 1;
  }
  if (!write_if_changed(options.output, fill_tokens(*text, options.settings))) {
    std::cerr << "embed_assets: cannot write " << options.output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
  if (!args.empty() && std::string_view(args[0]) == "--configure") {
    const auto options = parse_configure_args(args.subspan(1));
    if (!options) return 2;
    return run_configure(*options);
  }
  const auto options = parse_args(args);
  if (!options) return 2;
  return run(*options);
}
