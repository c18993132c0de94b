// Importing a large Shift_JIS Clibor list, against ICU decoding the same bytes alone, at
// three sizes to show how time and memory grow.
//
// The import refuses files beyond its bounds (4 MB, 5,000 snippets), so it runs at sizes up to
// them; the reading beneath it (choosing the encoding, decoding, the Clibor reader, the way
// the import drives them, without the bounds and the final checks) also runs on lists of 10,000
// to 1,000,000 rows, where a cost that grows with the list shows.
//
// Time: both run in this process on bytes already in memory. The import allocates much more
// than the decode, and between runs glibc may give that memory back to the system, so that the
// next run pays the page faults again; `make bench` also runs it with allocator settings that
// keep freed memory, to show the two apart.
//
// Memory: each side runs once more in a fresh child process that reads the list from a file,
// as the command does. The child reports its peak resident size (VmHWM), and the benchmark
// shows it less that of a child that only starts: "peak_MB" and "per_file_byte" (that peak
// over the file's size). Its rows per second are those of a fresh process, whose memory is
// all touched for the first time, unlike the runs above after their first. The parent's own peak
// cannot leak into it, as it would into the ru_maxrss that wait4 reports for a spawned child.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/clibor.hpp"
#include "core/import/config_import.hpp"
#include "core/import/text_decode.hpp"

extern char** environ;

namespace {

constexpr const char* kModifiers[] = {"Ctrl",  "ctrl",  "Control", "Alt", "alt",
                                      "Shift", "shift", "Win",     "win"};
constexpr const char* kKeys[] = {"A",     "b",    "C",    "1",     "9",   "F5",
                                 "f12",   "pgdn", "Home", "Num 5", "esc", "Enter",
                                 "Space", "up",   "del",  "Tab",   "x"};

// `rows` records of 1,000 groups; keys from a set of 20,000 texts (many read as the same
// shortcut, some not at all), one row in five without a key.
std::string clibor_list_utf8(int rows) {
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < 20000; ++i) {
    std::string key = kModifiers[i % 9];
    if (i % 3 == 0) key += std::string(" + ") + kModifiers[(i / 9) % 9];
    key += (i % 2 ? "+" : " + ");
    key += kKeys[(i / 81) % 17];
    key += std::string(static_cast<std::size_t>(i / 1377), ' ');  // distinct texts
    keys.push_back(std::move(key));
  }
  std::string text = "定型文グループ,定型文,メモ,キー\r\n";
  for (int r = 0; r < rows; ++r) {
    text += "グループ" + std::to_string(r % 1000) + ",";
    text += "\"お世話になっております。\r\n株式会社ラークメアの" + std::to_string(r) +
            "です。\"\"よろしく\"\"\",";
    text += "メモ" + std::to_string(r) + ",";
    if (r % 5 != 0) text += keys[rng() % keys.size()];
    text += "\r\n";
  }
  return text;
}

std::string to_shift_jis(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2, '\0');
  const int32_t n =
      ucnv_convert("windows-31j", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                   utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const std::string& shift_jis_list(int rows) {
  static std::map<int, std::string> cache;
  auto [it, added] = cache.try_emplace(rows);
  if (added) it->second = to_shift_jis(clibor_list_utf8(rows));
  return it->second;
}

void report(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));  // rows
}

// The decode of the peer: the whole text as UTF-16, in a fresh buffer as a decode that hands
// back its text needs.
std::u16string icu_decode(UConverter* converter, const std::string& bytes) {
  std::u16string text(bytes.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  const int32_t n = ucnv_toUChars(converter, text.data(), static_cast<int32_t>(text.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void BM_import_shift_jis_clibor_list(benchmark::State& state) {
  const std::string& bytes = shift_jis_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto imported = tapsmith::import_bytes(bytes);
    if (!imported) state.SkipWithError(imported.error().c_str());
    benchmark::DoNotOptimize(imported);
  }
  report(state, bytes);
}

// The reading beneath the import: two passes over the pieces that `pieces(take)` hands to
// `take`, one that chooses the encoding and one that decodes into the Clibor reader.
template <class Pieces>
tapsmith::Result<tapsmith::CliborImport> read_list(Pieces&& pieces) {
  tapsmith::ImportEncodingProbe probe;
  pieces([&](std::string_view piece) { probe.feed(piece); });
  tapsmith::ImportDecoder decoder(probe.encoding());
  tapsmith::CliborReader reader;
  std::string text;
  pieces([&](std::string_view piece) {
    text.clear();
    decoder.decode(piece, text);
    reader.feed(text);
  });
  text.clear();
  decoder.finish(text);
  reader.feed(text);
  return std::move(reader).finish();
}

tapsmith::Result<tapsmith::CliborImport> read_list_bytes(std::string_view bytes) {
  return read_list([&](auto&& take) {
    for (std::size_t i = 0; i < bytes.size(); i += tapsmith::kImportPieceSize)
      take(bytes.substr(i, tapsmith::kImportPieceSize));
  });
}

tapsmith::Result<tapsmith::CliborImport> read_list_file(const char* path) {
  std::vector<char> buffer(tapsmith::kImportPieceSize);
  return read_list([&](auto&& take) {
    std::ifstream in(path, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  });
}

void BM_read_shift_jis_clibor_list(benchmark::State& state) {
  const std::string& bytes = shift_jis_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto read = read_list_bytes(bytes);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  report(state, bytes);
}

void BM_icu_decode_shift_jis_alone(benchmark::State& state) {
  const std::string& bytes = shift_jis_list(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-31j", &status);
  for (auto _ : state) {
    auto text = icu_decode(converter, bytes);
    benchmark::DoNotOptimize(text);
  }
  ucnv_close(converter);
  report(state, bytes);
}

// ---------------------------------------------------------------------------------------------
// Peak memory, measured in child processes

constexpr std::string_view kChildFlag = "--import-bench-child";

// The peak resident size of this process so far, in bytes, or -1.
double own_peak_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
  }
  return -1;
}

// The child's side: runs `what` on the file and prints its peak for the parent.
int run_child(std::string_view what, const char* path) {
  if (what == "import") {
    auto imported = tapsmith::import_config(path);
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
      return 1;
    }
    benchmark::DoNotOptimize(imported);
  } else if (what == "read") {
    auto read = read_list_file(path);
    if (!read) {
      std::fprintf(stderr, "reading failed: %s\n", read.error().c_str());
      return 1;
    }
    benchmark::DoNotOptimize(read);
  } else if (what == "icu") {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-31j", &status);
    auto text = icu_decode(converter, bytes);
    benchmark::DoNotOptimize(text);
    ucnv_close(converter);
  }  // "start": nothing, the baseline
  std::printf("%.0f\n", own_peak_bytes());
  return 0;
}

struct ChildRun {
  double peak_bytes = 0;
  double seconds = 0;
  bool ok = false;
};

ChildRun spawn_child(const char* what, const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, std::string(kChildFlag), what, path};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string reply;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_bytes = std::strtod(reply.c_str(), nullptr);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peak_bytes > 0;
  return run;
}

// The list of `rows` rows in a file of its own, removed at the end.
class ListFile {
 public:
  explicit ListFile(int rows)
      : path_(std::filesystem::temp_directory_path() /
              ("import_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows) + ".csv")) {
    const std::string& bytes = shift_jis_list(rows);
    std::ofstream(path_, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size_ = bytes.size();
  }
  ~ListFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  std::string path() const { return path_.string(); }
  std::size_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::size_t size_ = 0;
};

void peak_memory(benchmark::State& state, const char* what) {
  const ListFile file(static_cast<int>(state.range(0)));
  const ChildRun baseline = spawn_child("start", file.path());
  ChildRun run;
  for (auto _ : state) {
    run = spawn_child(what, file.path());
    if (!run.ok || !baseline.ok) {
      state.SkipWithError("the child process failed");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  const double peak = run.peak_bytes - baseline.peak_bytes;
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["per_file_byte"] = peak / static_cast<double>(file.size());
  state.SetItemsProcessed(state.range(0));  // rows, in a process of their own: start-up included
}

void BM_import_file_peak_memory(benchmark::State& state) {
  peak_memory(state, "import");
}

void BM_read_file_peak_memory(benchmark::State& state) {
  peak_memory(state, "read");
}

void BM_icu_read_and_decode_peak_memory(benchmark::State& state) {
  peak_memory(state, "icu");
}

void import_sizes(benchmark::internal::Benchmark* b) {
  // Up to the largest list an import takes (kMaxImportSnippets rows in kMaxImportTabs tabs).
  b->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);
}

void large_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

void all_sizes(benchmark::internal::Benchmark* b) {
  import_sizes(b);
  large_sizes(b);
}

// One run each: a child's peak does not change between runs, and its time includes start-up.
void one_child(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseManualTime();
}

BENCHMARK(BM_import_shift_jis_clibor_list)->Apply(import_sizes);
BENCHMARK(BM_read_shift_jis_clibor_list)->Apply(large_sizes);
BENCHMARK(BM_icu_decode_shift_jis_alone)->Apply(all_sizes);
BENCHMARK(BM_import_file_peak_memory)->Apply(import_sizes)->Apply(one_child);
BENCHMARK(BM_read_file_peak_memory)->Apply(large_sizes)->Apply(one_child);
BENCHMARK(BM_icu_read_and_decode_peak_memory)->Apply(all_sizes)->Apply(one_child);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == kChildFlag) return run_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
