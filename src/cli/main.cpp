/*
 * Prepares the process before run, whose result becomes the exit status.
 */
#include "cli/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  prepare_process();
  return run(argc, argv);
}
