// Importing a large Shift_JIS Clibor list, against ICU decoding the same bytes alone, at
// three sizes to show how the time grows. The import allocates much more than the decode, and
// between runs glibc may give that memory back to the system, so that the next run pays the
// page faults again; `make bench` also runs it with allocator settings that keep freed memory,
// to show the two apart.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <map>
#include <random>
#include <string>

#include "core/config_import.hpp"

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

void BM_import_shift_jis_clibor_list(benchmark::State& state) {
  const std::string& bytes = shift_jis_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto imported = tapsmith::import_bytes(bytes);
    if (!imported) state.SkipWithError(imported.error().c_str());
    benchmark::DoNotOptimize(imported);
  }
  report(state, bytes);
}

void BM_icu_decode_shift_jis_alone(benchmark::State& state) {
  const std::string& bytes = shift_jis_list(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-31j", &status);
  for (auto _ : state) {
    // A fresh buffer each time, as a decode that hands back its text needs.
    std::u16string text(bytes.size(), u'\0');
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    const int32_t n = ucnv_toUChars(converter, text.data(), static_cast<int32_t>(text.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    text.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(text);
  }
  ucnv_close(converter);
  report(state, bytes);
}

BENCHMARK(BM_import_shift_jis_clibor_list)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_icu_decode_shift_jis_alone)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
