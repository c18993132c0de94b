#include "core/import/config_import.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/config/config_json.hpp"
#include "core/config/validate.hpp"
#include "core/file_io.hpp"
#include "core/import/clibor.hpp"
#include "core/import/text_decode.hpp"
#include "core/json_write.hpp"
#include "core/unicode.hpp"

namespace tapsmith {

std::string serialize_import_result(const ImportResult& result) {
  std::string out = "{\"config\":";
  out += serialize_config(result.config);
  out += ",\"notes\":";
  append_json_string_array(out, result.notes);
  out += '}';
  return out;
}

namespace {

// Where the bytes come from: read from the start as often as needed.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Back to the first byte.
  virtual Status restart() = 0;
  // The next piece; empty at the end.
  virtual Result<std::string_view> next() = 0;
  // How many bytes there are, as far as known in advance.
  virtual std::size_t size_hint() const = 0;
};

class BytesSource final : public ByteSource {
 public:
  BytesSource(std::string_view bytes, std::size_t piece_size)
      : bytes_(bytes), piece_size_(std::max<std::size_t>(1, piece_size)) {}

  Status restart() override {
    position_ = 0;
    return {};
  }
  Result<std::string_view> next() override {
    const std::string_view piece = bytes_.substr(position_, piece_size_);
    position_ += piece.size();
    return piece;
  }
  std::size_t size_hint() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t piece_size_;
  std::size_t position_ = 0;
};

// Each pass opens the file anew through the checks of open_regular_file.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::filesystem::path& path) : path_(path), buffer_(kImportPieceSize) {}

  Status restart() override {
    auto opened = open_regular_file(path_);
    if (!opened) return fail(std::move(opened).error());
    file_.emplace(std::move(opened).value());
    return {};
  }
  Result<std::string_view> next() override {
    auto n = file_->read_some(buffer_.data(), buffer_.size());
    if (!n) return fail(std::move(n).error());
    return std::string_view(buffer_.data(), *n);
  }
  std::size_t size_hint() const override {
    return file_ ? static_cast<std::size_t>(file_->size()) : 0;
  }

 private:
  std::filesystem::path path_;
  std::optional<ReadableFile> file_;
  std::vector<char> buffer_;
};

// Takes the decoded text piece by piece (each piece whole characters) and sends it down the
// path that its first non-blank character chooses.
class TextRouter {
 public:
  // `expected` is about the length of the whole text.
  explicit TextRouter(std::size_t expected) : expected_(expected) {}

  void feed(std::string_view text) {
    switch (path_) {
      case Path::Export:
        text_.append(text);
        return;
      case Path::Clibor:
        clibor_.feed(text);
        return;
      case Path::Undecided:
        break;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t next = pos;
      if (!is_white_space(next_code_point(text, next))) break;
      pos = next;
    }
    if (pos == text.size()) {  // blank so far: kept, since the text is not trimmed
      text_.append(text);
      return;
    }
    if (text[pos] == '{') {
      path_ = Path::Export;
      text_.reserve(expected_);
      text_.append(text);
      return;
    }
    path_ = Path::Clibor;
    clibor_.feed(std::exchange(text_, {}));
    clibor_.feed(text);
  }

  // The configuration and notes the text gives, not yet validated.
  Result<ImportResult> finish() && {
    ImportResult result;
    if (path_ == Path::Export) {
      auto parsed = parse_config(text_);
      std::string().swap(text_);  // not needed while the result is checked
      if (!parsed) return fail("Tapsmith が書き出したファイルではないようです");
      result.config = std::move(parsed).value();
      return result;
    }
    // A blank or empty text is a Clibor list too.
    clibor_.feed(std::exchange(text_, {}));
    auto clibor = std::move(clibor_).finish();
    if (!clibor) return fail(std::move(clibor).error());
    result.config = std::move(clibor->config);
    result.notes = std::move(clibor->notes);
    return result;
  }

 private:
  enum class Path { Undecided, Export, Clibor };
  Path path_ = Path::Undecided;
  std::size_t expected_;
  std::string text_;  // undecided: the blank start; the export: all of it
  CliborReader clibor_;
};

std::string read_failure(std::string_view why) {
  return "ファイルを読めません: " + std::string(why);
}

std::string too_large() {
  return "ファイルが大きすぎるので読み込めません（" + std::to_string(kMaxImportBytes >> 20) +
         " MB まで）";
}

// What the decoded text holds besides ordinary characters, counted piece by piece (each piece
// whole characters).
struct TextFindings {
  bool count_replacements = false;  // only a decoder that met bad bytes gives U+FFFD
  std::size_t replaced = 0;
  std::size_t controls = 0;  // other than tab, line feed and carriage return; NUL apart
  bool nul = false;

  void scan(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 0) {
        nul = true;
      } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
        ++controls;
      } else if (c == 0xC2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        ++controls;  // U+0080 to U+009F
      } else if (count_replacements && text.substr(i, 3) == "\xEF\xBF\xBD") {
        ++replaced;
      }
    }
  }

  // The notes for the page's question, in front of the import's own.
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    if (replaced > 0) {
      out.push_back(
          "読めない文字が" + std::to_string(replaced) +
          "か所あり、「\xEF\xBF\xBD」に置き換えました（文字コードが違うのかもしれません）");
    }
    if (controls > 0) {
      out.push_back("タブと改行のほかに制御文字が" + std::to_string(controls) + "個あります");
    }
    return out;
  }
};

// The refusal of a result that the page could not hold, if it is one.
Status within_bounds(const Config& config) {
  std::size_t snippets = 0;
  for (const Tab& tab : config.tabs)
    snippets += tab.snippets.size();
  if (snippets > kMaxImportSnippets) {
    return fail("定型文が多すぎるので読み込めません: " + std::to_string(snippets) + "件（" +
                std::to_string(kMaxImportSnippets) + "件まで）");
  }
  if (config.tabs.size() > kMaxImportTabs) {
    return fail("タブが多すぎるので読み込めません: " + std::to_string(config.tabs.size()) + "枚（" +
                std::to_string(kMaxImportTabs) + "枚まで）");
  }
  return {};
}

// Two passes over the bytes: the first chooses the encoding, which needs all of them; the
// second decodes them into the import.
Result<ImportResult> import_from(ByteSource& source) {
  if (auto started = source.restart(); !started) return fail(read_failure(started.error()));
  if (source.size_hint() > kMaxImportBytes) return fail(too_large());
  ImportEncodingProbe probe;
  std::uint64_t read = 0;
  for (;;) {
    auto piece = source.next();
    if (!piece) return fail(read_failure(piece.error()));
    if (piece->empty()) break;
    read += piece->size();
    if (read > kMaxImportBytes) return fail(too_large());  // the file grew meanwhile
    probe.feed(*piece);
  }
  const ImportEncoding encoding = probe.encoding();

  if (auto started = source.restart(); !started) return fail(read_failure(started.error()));
  // A Shift_JIS or UTF-16 text may take half as many bytes again as the file.
  const std::size_t size = source.size_hint();
  TextRouter router(encoding == ImportEncoding::Utf8 ? size : size / 2 * 3);
  ImportDecoder decoder(encoding);
  TextFindings findings{.count_replacements = encoding != ImportEncoding::Utf8};
  std::string text;
  read = 0;
  for (bool end = false; !end;) {
    auto piece = source.next();
    if (!piece) return fail(read_failure(piece.error()));
    text.clear();
    end = piece->empty();
    read += piece->size();
    if (read > kMaxImportBytes) return fail(too_large());
    if (end) {
      decoder.finish(text);
    } else {
      decoder.decode(*piece, text);
    }
    findings.scan(text);
    // A program, an image or a document of a word processor: its NUL bytes are no text.
    if (findings.nul) return fail("テキストファイルではないようです");
    router.feed(text);
  }
  auto result = std::move(router).finish();
  if (!result) return result;
  if (auto bounded = within_bounds(result->config); !bounded) return fail(bounded.error());
  if (auto valid = validate_config(result->config); !valid) return fail(valid.error());
  std::vector<std::string> notes = findings.notes();
  if (!notes.empty()) {
    notes.insert(notes.end(), std::make_move_iterator(result->notes.begin()),
                 std::make_move_iterator(result->notes.end()));
    result->notes = std::move(notes);
  }
  return result;
}

}  // namespace

Result<ImportResult> import_bytes(std::string_view bytes, std::size_t piece_size) {
  BytesSource source(bytes, piece_size);
  return import_from(source);
}

Result<ImportResult> import_config(const std::filesystem::path& path) {
  FileSource source(path);
  return import_from(source);
}

}  // namespace tapsmith
