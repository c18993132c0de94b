// Reading and writing a large configuration, against nlohmann_json parsing and dumping the
// same text in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/config/config_json.hpp"

namespace {

using namespace tapsmith;

// 1,000 tabs of five multi-line Japanese snippets.
Config large_config() {
  Config config;
  for (int t = 0; t < 1000; ++t) {
    Tab tab{.id = "tab-" + std::to_string(t), .name = "取引先" + std::to_string(t), .snippets = {}};
    for (int s = 0; s < 5; ++s) {
      // Ids run from t * 5 + s, so the 5,000 snippet ids are all distinct; the fifth snippet of
      // each tab has no hotkey, and the text carries CR, LF, tab, quotes and a backslash, which
      // the JSON text must escape.
      tab.snippets.push_back(Snippet{
          .id = "clibor-" + std::to_string(t * 5 + s),
          .text = "いつもお世話になっております。\n株式会社ラークメアの山田です。\n"
                  "ご依頼の件、以下のとおりご連絡いたします。\r\n\t・納期: 12月15日\n"
                  "よろしくお願いいたします。 \"Tapsmith\" C:\\Users\\share",
          .hotkey = s == 4 ? std::nullopt
                           : std::optional<std::string>("Control+Alt+Digit" + std::to_string(s)),
          .memo = "挨拶文 " + std::to_string(s)});
    }
    config.tabs.push_back(std::move(tab));
  }
  return config;
}

const Config& config() {
  // Built on the first call and then shared by every benchmark.
  static const Config c = large_config();
  return c;
}

const std::string& pretty_text() {
  // Every benchmark here reads or writes this same text.
  static const std::string text = serialize_config_pretty(config());
  return text;
}

void bytes(benchmark::State& state, std::size_t size) {
  // The rate is iterations times size: 50 iterations of 1,000,000 bytes report 5e7 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_parse_config(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parse_config(pretty_text());
    benchmark::DoNotOptimize(parsed);
  }
  bytes(state, pretty_text().size());
}

void BM_nlohmann_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(pretty_text());
    benchmark::DoNotOptimize(parsed);
  }
  bytes(state, pretty_text().size());
}

void BM_nlohmann_parse_then_config_from_value(benchmark::State& state) {
  for (auto _ : state) {
    // The same two steps as parse_config, a generic JSON value first and then the Config, to show
    // what the value in between costs.
    auto parsed = config_from_value(nlohmann::json::parse(pretty_text()));
    benchmark::DoNotOptimize(parsed);
  }
  bytes(state, pretty_text().size());
}

void BM_serialize_config_pretty(benchmark::State& state) {
  for (auto _ : state) {
    auto text = serialize_config_pretty(config());
    benchmark::DoNotOptimize(text);
  }
  // Counted against pretty_text, whose bytes this same call produces.
  bytes(state, pretty_text().size());
}

void BM_nlohmann_dump_pretty(benchmark::State& state) {
  // Parsed before the loop, so only the dump is timed.
  const auto value = nlohmann::json::parse(pretty_text());
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = value.dump(2);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Counts nlohmann's own output, whose length can differ from pretty_text.
  bytes(state, size);
}

BENCHMARK(BM_parse_config);
BENCHMARK(BM_nlohmann_parse);
BENCHMARK(BM_nlohmann_parse_then_config_from_value);
BENCHMARK(BM_serialize_config_pretty);
BENCHMARK(BM_nlohmann_dump_pretty);

}  // namespace

BENCHMARK_MAIN();
