/*
 * Entry point that hands its arguments to tapsmith::run and returns its exit status.
 */
#include "app/application.hpp"

int main(int argc, char** argv) {
  return tapsmith::run(argc, argv);
}
