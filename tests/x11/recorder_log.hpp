// Reads the log of tapsmith_recorder, the X test client that records the text it receives.
//
// The log has two kinds of lines:
//   READY           once, when the recorder's window is viewable and has the input focus
//   T <ns> <hex>    one recorded piece: the CLOCK_MONOTONIC time in nanoseconds at which the
//                   recorder recorded it, and its UTF-8 bytes as lower-case hex
//   P               a _NET_WM_PING that the recorder answered
// CLOCK_MONOTONIC is the clock of std::chrono::steady_clock on Linux, so the times compare
// directly with steady_clock::now() taken in a test.
//
// A line is only taken once its newline is there; a malformed line throws std::runtime_error,
// since a test must not quietly read less than the recorder wrote.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tapsmith::test {

struct RecordedPiece {
  std::chrono::steady_clock::time_point time;
  std::string text;  // UTF-8 bytes as received
};

class RecorderLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RecorderLog(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // Reads what the recorder has appended since the last call. Returns true if a new line came.
  // A log file that does not exist yet reads as empty.
  bool refresh() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    bool any = false;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      parse_line(std::string_view(partial_).substr(start, end - start));
      any = true;
    }
    partial_.erase(0, start);
    return any;
  }

  // How many pings the recorder has answered so far.
  int pings_answered() {
    refresh();
    return pings_answered_;
  }

  // Whether READY was in the log at the last refresh.
  bool ready() const { return ready_; }

  // Waits until READY is in the log. Returns false if it is not there within the timeout.
  bool wait_ready(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      refresh();
      if (ready_) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // Every piece received so far, in order. The reference stays valid; later reads append to it.
  const std::vector<RecordedPiece>& pieces() {
    refresh();
    return pieces_;
  }

  // The text received so far: every piece, concatenated.
  std::string text() {
    refresh();
    return text_;
  }

  // The time of the first piece recorded at or after `moment`, if there is one yet.
  std::optional<Clock::time_point> first_piece_after(Clock::time_point moment) {
    refresh();
    for (const RecordedPiece& piece : pieces_) {
      if (piece.time >= moment) return piece.time;
    }
    return std::nullopt;
  }

  // Waits until the received text is at least `bytes` long, or until nothing new has arrived for
  // `quiet` (counted from the call, then from the last new line), or at most `timeout` in all.
  // Returns the text received by then; the caller compares it with what it expected.
  std::string wait_for_text(std::size_t bytes, Clock::duration quiet,
                            Clock::duration timeout = std::chrono::seconds(60)) {
    const auto start = Clock::now();
    auto last_news = start;
    for (;;) {
      const bool news = refresh();
      const auto now = Clock::now();
      if (news) last_news = now;
      if (text_.size() >= bytes || now - last_news >= quiet || now - start >= timeout) {
        return text_;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

 private:
  static constexpr auto kPollInterval = std::chrono::milliseconds(1);

  [[noreturn]] void malformed(std::string_view line) const {
    throw std::runtime_error("malformed line in recorder log " + path_.string() + ": " +
                             std::string(line));
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  void parse_line(std::string_view line) {
    if (line == "READY") {
      ready_ = true;
      return;
    }
    if (line == "P") {
      ++pings_answered_;
      return;
    }
    // T <ns> <hex>
    if (line.size() < 4 || line.substr(0, 2) != "T ") malformed(line);
    const std::size_t space = line.find(' ', 2);
    if (space == std::string_view::npos || space == 2) malformed(line);
    std::uint64_t ns = 0;
    for (char c : line.substr(2, space - 2)) {
      if (c < '0' || c > '9') malformed(line);
      ns = ns * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::string_view hex = line.substr(space + 1);
    if (hex.size() % 2 != 0) malformed(line);
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = hex_digit(hex[i]);
      const int low = hex_digit(hex[i + 1]);
      if (high < 0 || low < 0) malformed(line);
      bytes += static_cast<char>(high * 16 + low);
    }
    const Clock::time_point time(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
    text_ += bytes;
    pieces_.push_back(RecordedPiece{time, std::move(bytes)});
  }

  std::filesystem::path path_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  bool ready_ = false;
  int pings_answered_ = 0;
  std::vector<RecordedPiece> pieces_;
  std::string text_;
};

}  // namespace tapsmith::test
