/*
 * Prepares the process and interrupt handling before any child can start.
 */
#include "batch/batch.h"
#include "platform/child_process.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  prepare_process();
  catch_interrupts();
  return run_batch(program_arguments(argc, argv));
}
