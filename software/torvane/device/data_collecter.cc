/*
 * Implements one loop step by calling Run again for as long as it answers AGAIN, and returns true
 * only when the last answer was WAIT.
 */
#include "torvane/device/data_collecter.h"

bool DataCollecter::LoopOnce() {
  LoopState state;
  do {
    state = Run();
  } while (state == AGAIN);
  return state == WAIT;
}
