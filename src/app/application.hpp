// The program's start: run builds the application and hands the main thread to Qt's event
// loop; setup runs once when the loop has started.
#pragma once

namespace tapsmith {

// The process's whole life; gives its exit code.
int run(int argc, char** argv);

}  // namespace tapsmith
