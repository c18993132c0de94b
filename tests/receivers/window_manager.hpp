// Openbox on the test's X server, with a configuration of the test's own: no key or mouse
// bindings (the hotkeys the tests press stay the program's), new windows take the focus.
// Started once it handles new windows; stopped with the object.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "desk.hpp"
#include "patience.hpp"
#include "x_windows.hpp"

namespace tapsmith::test {

class WindowManager {
 public:
  // Writes its own rc.xml with empty keyboard and mouse sections, and points HOME and
  // XDG_CONFIG_HOME at folder/home, so that openbox sees none of the user's own settings.
  explicit WindowManager(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "home");
    const auto config = folder / "rc.xml";
    std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString((folder / "home").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "home").string()));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(TAPSMITH_OPENBOX,
                   {"--sm-disable", "--config-file", QString::fromStdString(config.string())});
    // waitForStarted only shows that the process launched; it says nothing yet about the screen.
    if (!process_.waitForStarted(5000)) throw std::runtime_error("openbox did not start");
    XWindows windows;
    // The condition also ends the wait when openbox exits, so a crash does not use up the whole
    // patience; the second state check then tells that exit apart from a takeover.
    if (!pump_until(
            [&] { return process_.state() != QProcess::Running || windows.window_manager(); },
            patience()) ||
        process_.state() != QProcess::Running) {
      throw std::runtime_error("openbox did not take over the screen");
    }
    // An announcement on the root window alone is not enough: a probe window has to be taken in
    // before the tests map their own windows.
    if (!windows.window_manager_takes_windows(
            [](auto condition) { return pump_until(condition, patience()); })) {
      throw std::runtime_error("openbox does not take in new windows");
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // Asks openbox to end first and kills it only after 5000 ms; the second wait lets the kill
  // finish before process_ is destroyed.
  ~WindowManager() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
  QProcess process_;
};

}  // namespace tapsmith::test
