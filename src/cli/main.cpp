#include "cli/driver.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  end_on_console_events();  // an interrupt in any phase ends the run as one
  prepare_process();
  return run(argc, argv);
}
