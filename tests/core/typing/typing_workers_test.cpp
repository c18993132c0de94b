// The typing queue and quitting: texts are typed one at a time in the order of the presses, a
// quit drops the waiting ones, stops the one under way at its next line, waits for it up to a
// bound, and nothing it uses goes away while it runs, whoever else lets go of it.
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

#include "core/json_write.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"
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

  bool wait_for_blocked(std::size_t count, milliseconds timeout = kWaitTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocked_ >= count; });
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

using Queued = TypingWorkers::Queued;

TEST_F(TypingWorkersTest, AQuitDropsTheWaitingTextsAndWaitsForTheOneUnderWayUpToItsBound) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  ASSERT_EQ(workers.start("one", backend), Queued::Yes);
  ASSERT_EQ(workers.start("two", backend), Queued::Yes);
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));
  EXPECT_EQ(workers.running(), 2u);
  GatedBackend& shared = *backend;
  backend.reset();  // the program lets go of the backend as it quits

  workers.stop();
  EXPECT_EQ(workers.running(), 1u) << "the waiting text was not dropped";
  EXPECT_FALSE(workers.wait_idle(kQuietPeriod)) << "the wait did not wait for the typing";
  EXPECT_FALSE(watch.expired()) << "the backend went while the typing still uses it";
  EXPECT_THAT(ended->entries(), IsEmpty());

  shared.gate().open();
  EXPECT_TRUE(workers.wait_idle(kWaitTimeout));
  EXPECT_EQ(workers.running(), 0u);
  // The thread let go of the backend before it counted itself out: once the wait is over, the
  // backend has gone (and would have put the keyboard back).
  EXPECT_TRUE(watch.expired());
  EXPECT_THAT(ended->entries(), ElementsAre("backend released"));
  EXPECT_THAT(app.calls.entries(), IsEmpty()) << "a text cut short by quitting was reported";
}

// Two texts typed at once mix their keys in the window: one at a time, whole, in press order.
TEST_F(TypingWorkersTest, TextsAreTypedWholeOneAfterTheOtherInPressOrder) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  for (const char* text : {"a1\na2", "b1\nb2", "c"})
    ASSERT_EQ(workers.start(text, backend), Queued::Yes);
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));
  EXPECT_EQ(workers.running(), 3u);
  EXPECT_FALSE(backend->gate().wait_for_blocked(2, kQuietPeriod))
      << "a second text started while the first one was under way";

  backend->gate().open();
  ASSERT_TRUE(workers.wait_idle(kWaitTimeout));
  std::vector<std::u16string> batches;
  for (const auto& batch : backend->injector.batches())
    batches.push_back(test::typed(batch));
  EXPECT_THAT(batches, ElementsAre(u"a1\n", u"a2", u"b1\n", u"b2", u"c"));
  EXPECT_THAT(backend->log.entries(),
              ElementsAre("sleep 30ms", "open", "send", "sleep 350ms", "send",  //
                          "sleep 30ms", "open", "send", "sleep 350ms", "send",  //
                          "sleep 30ms", "open", "send"));
}

// Two pastes at once share the clipboard: the second saves the first one's text as the user's,
// and puts that back last. One after the other, the user's text is back in the end.
TEST_F(TypingWorkersTest, TwoPastesOneAfterTheOtherGiveTheUsersClipboardBack) {
  USE_CLIPBOARD.store(true);
  make_backend(kPasteRestore);
  backend->clipboard.put("ORIGINAL");
  ASSERT_EQ(workers.start("PASTE-ONE", backend), Queued::Yes);
  ASSERT_EQ(workers.start("PASTE-TWO", backend), Queued::Yes);
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));
  EXPECT_FALSE(backend->gate().wait_for_blocked(2, kQuietPeriod))
      << "the second paste began while the first one waited to give the clipboard back";

  backend->gate().open();
  ASSERT_TRUE(workers.wait_idle(kWaitTimeout));
  EXPECT_EQ(backend->clipboard.content(), std::optional<std::string>("ORIGINAL"));
  EXPECT_THAT(backend->log.entries(),
              ElementsAre("sleep 30ms", "open", "clipboard.text", "clipboard.set PASTE-ONE", "send",
                          "sleep 150ms", "clipboard.set ORIGINAL",  //
                          "sleep 30ms", "open", "clipboard.text", "clipboard.set PASTE-TWO", "send",
                          "sleep 150ms", "clipboard.set ORIGINAL"));
}

// Presses beyond the bound are refused and told to the page as a typing that failed; the texts
// queued before them are typed.
TEST_F(TypingWorkersTest, APressBeyondTheBoundIsRefusedAndReported) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  {
    std::lock_guard lock(HOTKEY_TABLE.mutex);
    HOTKEY_TABLE.bindings = {HotkeyBinding{7, "x"}};
  }
  INPUT_ENABLED.store(true);
  on_shortcut(7, ShortcutState::Pressed, backend, workers);
  ASSERT_TRUE(backend->gate().wait_for_blocked(1));
  for (std::size_t i = 0; i < TypingWorkers::kWaitingBound; ++i)
    on_shortcut(7, ShortcutState::Pressed, backend, workers);
  EXPECT_THAT(app.calls.entries(), IsEmpty());
  EXPECT_EQ(workers.running(), TypingWorkers::kWaitingBound + 1);

  on_shortcut(7, ShortcutState::Pressed, backend, workers);
  EXPECT_EQ(workers.start("y", backend), Queued::Full);
  EXPECT_EQ(workers.running(), TypingWorkers::kWaitingBound + 1);
  std::string payload;
  append_json_string(payload, kQueueFullMessage);
  EXPECT_THAT(app.calls.entries(), ElementsAre("emit tapsmith://input-failed " + payload));

  backend->gate().open();
  ASSERT_TRUE(workers.wait_idle(kWaitTimeout));
  EXPECT_EQ(backend->injector.batches().size(), TypingWorkers::kWaitingBound + 1);
}

TEST_F(TypingWorkersTest, TheQuittingSideReleasesTheBackendWhenTheThreadsHaveEnded) {
  USE_CLIPBOARD.store(false);
  make_backend(kFirstWait);
  ASSERT_EQ(workers.start("text", backend), Queued::Yes);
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
  ASSERT_EQ(workers.start("first\nsecond\nthird", backend), Queued::Yes);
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

TEST_F(TypingWorkersTest, AfterAQuitAPressTypesNothing) {
  make_backend(milliseconds(0));
  workers.stop();
  EXPECT_EQ(workers.start("text", backend), Queued::Stopped);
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
  EXPECT_EQ(workers.start("text", nullptr), Queued::Stopped);
  EXPECT_EQ(workers.running(), 0u);
}

}  // namespace
}  // namespace tapsmith
