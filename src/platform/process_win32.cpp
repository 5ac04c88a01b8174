#include "platform/process.h"

// The console and the C runtime already turn these failures into failed writes.
void prepare_process() {}

void after_fork_in_child(void (*)()) {}
