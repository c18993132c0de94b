// Termination signals end the event loop with 0, as the tray's quit does, instead of the
// process. A signal the handlers did not catch ends this test process, and the test with it.
#include "app/quit_signals.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace tapsmith {
namespace {

using namespace std::chrono_literals;

// Generous: it only keeps a broken test from hanging.
constexpr auto kWaitTimeout = 10s;
// How long a signal that must change nothing is given to do something.
constexpr auto kQuietPeriod = 300ms;
// What the event loop gives when nothing but the guard ended it.
constexpr int kGuardExit = 99;

// Runs the event loop until something ends it, at most `limit`; gives its exit code.
int run_loop(std::chrono::milliseconds limit) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kGuardExit); });
  guard.start(limit);
  return QCoreApplication::exec();
}

class QuitSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalTest, EndsTheEventLoopWithZero) {
  ASSERT_TRUE(install_quit_signals());
  QObject scope;
  watch_quit_signals(&scope);
  QTimer::singleShot(0, [] { std::raise(GetParam()); });
  EXPECT_EQ(run_loop(kWaitTimeout), 0);
}

TEST_P(QuitSignalTest, ASignalBeforeTheLoopRunsIsKept) {
  ASSERT_TRUE(install_quit_signals());
  std::raise(GetParam());
  QObject scope;
  watch_quit_signals(&scope);
  EXPECT_EQ(run_loop(kWaitTimeout), 0);
}

TEST_P(QuitSignalTest, AnInstallAfterTheHandlersWereResetCatchesAgain) {
  ASSERT_TRUE(install_quit_signals());
  std::signal(GetParam(), SIG_DFL);  // as Chromium does when Qt WebEngine starts
  ASSERT_TRUE(install_quit_signals());
  QObject scope;
  watch_quit_signals(&scope);
  QTimer::singleShot(0, [] { std::raise(GetParam()); });
  EXPECT_EQ(run_loop(kWaitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param_info) {
                           switch (param_info.param) {
                             case SIGTERM:
                               return "SIGTERM";
                             case SIGINT:
                               return "SIGINT";
                             default:
                               return "SIGHUP";
                           }
                         });

// The first install decides which signals stay ignored: a process of its own (a fresh run of
// this binary) starts ignored as nohup starts a program, and exits 0 when SIGHUP changed nothing.
void ignored_sighup_changes_nothing() {
  std::signal(SIGHUP, SIG_IGN);
  if (!install_quit_signals()) std::exit(2);
  std::signal(SIGHUP, SIG_DFL);  // as Chromium does when Qt WebEngine starts
  if (!install_quit_signals()) std::exit(2);
  QObject scope;
  watch_quit_signals(&scope);
  QTimer::singleShot(0, [] { std::raise(SIGHUP); });
  // Caught, SIGHUP would end the loop with 0; at its default, it would end this process.
  std::exit(run_loop(kQuietPeriod) == kGuardExit ? 0 : 1);
}

TEST(QuitSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ignored_sighup_changes_nothing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
