// The typing threads and quitting: a quit stops them at their next line, waits for them up to a
// bound, and nothing they use goes away while one runs, whoever else lets go of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/hotkey.hpp"
#include "core/send_text.hpp"
#include "fakes.hpp"

namespace tapsmith {
namespace {

using std::chrono::milliseconds;
using test::CallLog;
using test::FakeClipboard;
using test::FakeKeyState;
using test::GlobalStateGuard;
using test::kQuietPeriod;
using test::kWaitTimeout;
using test::process_app_handle;
using test::RecordingInjector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A clock that lets every pause pass at once except those of one length, which wait until the
// test opens the gate (or kWaitTimeout, so that a broken test cannot hang).
class GateSleeper final : public Sleeper {
 public:
  GateSleeper(CallLog& log, milliseconds gate) : log_(log), gate_(gate) {}

  void sleep_for(milliseconds duration) override {
    log_.add("sleep " + std::to_string(duration.count()) + "ms");
    if (duration != gate_) return;
    std::unique_lock lock(mutex_);
    ++blocked_;
    changed_.notify_all();
    changed_.wait_for(lock, kWaitTimeout, [&] { return open_; });
  }

  bool wait_for_blocked(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitTimeout, [&] { return blocked_ >= count; });
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  CallLog& log_;
  milliseconds gate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t blocked_ = 0;
  bool open_ = false;
};

// A typing system in memory whose threads stop at a gate. Made with make_shared, so that the
// threads share it; it notes its own end in `ended`, which outlives it.
class GatedBackend final : public TypingBackend {
 public:
  struct Devices final : public TypingDevices {
    explicit Devices(GatedBackend& backend) : backend_(backend) {}
    KeyInjector& injector() override { return backend_.injector; }
    KeyState& key_state() override { return backend_.keys; }
    Clipboard& clipboard() override { return backend_.clipboard; }
    GatedBackend& backend_;
  };

  GatedBackend(milliseconds gate, std::shared_ptr<CallLog> ended)
      : gate_(log, gate), ended_(std::move(ended)) {}
  ~GatedBackend() override { ended_->add("backend released"); }

  std::unique_ptr<TypingDevices> open() override {
    log.add("open");
    return std::make_unique<Devices>(*this);
  }
  Sleeper& sleeper() override { return gate_; }
  GateSleeper& gate() { return gate_; }

  CallLog log;
  RecordingInjector injector{&log};
  FakeKeyState keys;
  FakeClipboard clipboard{&log};

 private:
  GateSleeper gate_;
  std::shared_ptr<CallLog> ended_;
};

constexpr milliseconds kFirstWait{30};
constexpr milliseconds kLinePause{350};
constexpr milliseconds kPasteRestore{150};

class TypingWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { app.calls.clear(); }

  // A backend that only the typing threads will hold once the test lets go of `backend`.
  void make_backend(milliseconds gate) {
    backend = std::make_shared<GatedBackend>(gate, ended);
    watch = backend;
  }

  GlobalStateGuard guard;  // first made, last put back
  test::FakeAppHandle& app = process_app_handle();
  TypingWorkers workers;  // a registry of the test's own: stopping it stops only its threads
  std::shared_ptr<CallLog> ended = std::make_shared<CallLog>();
  std::shared_ptr<GatedBackend> backend;
  std::weak_ptr<GatedBackend> watch;
};

TEST_F(TypingWorkersTest, AQuitWaitsForRunningThreadsUpToItsBoundAndNothingTheyUseGoesBefore) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  ASSERT_TRUE(workers.start("one", backend));
  ASSERT_TRUE(workers.start("two", backend));
  ASSERT_TRUE(backend->gate().wait_for_blocked(2));
  GatedBackend& shared = *backend;
  backend.reset();  // the program lets go of the backend as it quits

  workers.stop();
  EXPECT_FALSE(workers.wait_idle(kQuietPeriod)) << "the wait did not wait for the threads";
  EXPECT_EQ(workers.running(), 2u);
  EXPECT_FALSE(watch.expired()) << "the backend went while typing threads still use it";
  EXPECT_THAT(ended->entries(), IsEmpty());

  shared.gate().open();
  EXPECT_TRUE(workers.wait_idle(kWaitTimeout));
  EXPECT_EQ(workers.running(), 0u);
  // The last thread let go of the backend before it counted itself out: once the wait is over,
  // the backend has gone (and would have put the keyboard back).
  EXPECT_TRUE(watch.expired());
  EXPECT_THAT(ended->entries(), ElementsAre("backend released"));
  EXPECT_THAT(app.calls.entries(), IsEmpty()) << "a text cut short by quitting was reported";
}

TEST_F(TypingWorkersTest, TheQuittingSideReleasesTheBackendWhenTheThreadsHaveEnded) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  ASSERT_TRUE(workers.start("text", backend));
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));
  workers.stop();
  backend->gate().open();
  ASSERT_TRUE(workers.wait_idle(kWaitTimeout));
  EXPECT_FALSE(watch.expired()) << "a typing thread released the backend";
  backend.reset();
  EXPECT_THAT(ended->entries(), ElementsAre("backend released"));
}

// Where a quit catches a typing thread, and what has reached the window by the end.
struct StopCase {
  const char* name;
  bool paste;
  milliseconds gate;
  std::size_t batches;  // key batches that went out
  std::vector<std::string> log;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StopTest : public TypingWorkersTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, AQuitStopsTheTextAtItsNextLineAndFinishesAPaste) {
  const StopCase& c = GetParam();
  USE_CLIPBOARD.store(c.paste);
  make_backend(c.gate);
  backend->clipboard.put("the user's own text");
  ASSERT_TRUE(workers.start("first\nsecond\nthird", backend));
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));

  workers.stop();
  backend->gate().open();
  ASSERT_TRUE(workers.wait_idle(kWaitTimeout));

  EXPECT_EQ(backend->injector.batches().size(), c.batches);
  EXPECT_THAT(backend->log.entries(), ::testing::ElementsAreArray(c.log));
  // A paste puts the clipboard's earlier text back, quit or not.
  EXPECT_EQ(backend->clipboard.content(), std::optional<std::string>("the user's own text"));
  EXPECT_THAT(app.calls.entries(), IsEmpty()) << "a text cut short by quitting was reported";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopTest,
    ::testing::Values(
        StopCase{"BeforeTheFirstKey", false, kFirstWait, 0, {"sleep 30ms"}},
        StopCase{
            "BetweenLines", false, kLinePause, 1, {"sleep 30ms", "open", "send", "sleep 350ms"}},
        StopCase{"InAPaste",
                 true,
                 kPasteRestore,
                 1,
                 {"sleep 30ms", "open", "clipboard.text", "clipboard.set first\r\nsecond\r\nthird",
                  "send", "sleep 150ms", "clipboard.set the user's own text"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TypingWorkersTest, AfterAQuitAPressStartsNoThread) {
  make_backend(milliseconds(0));
  workers.stop();
  EXPECT_FALSE(workers.start("text", backend));
  {
    std::lock_guard lock(HOTKEY_TABLE.mutex);
    HOTKEY_TABLE.bindings = {HotkeyBinding{7, "text"}};
  }
  INPUT_ENABLED.store(true);
  on_shortcut(7, ShortcutState::Pressed, backend, workers);
  EXPECT_FALSE(backend->log.wait_for_size(1, kQuietPeriod)) << "a press after the quit typed";
  EXPECT_EQ(workers.running(), 0u);
  EXPECT_TRUE(workers.wait_idle(milliseconds(0)));
}

TEST_F(TypingWorkersTest, APressWithoutABackendStartsNothing) {
  EXPECT_FALSE(workers.start("text", nullptr));
  EXPECT_EQ(workers.running(), 0u);
}

}  // namespace
}  // namespace tapsmith
