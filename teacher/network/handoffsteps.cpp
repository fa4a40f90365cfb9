/*
 * Keeps one process-wide hook in an atomic and calls it on the thread reaching a step.
 */
#include "teacher/network/handoffsteps.h"

#include <atomic>

namespace {

std::atomic<HandOffHook> g_handOffHook{nullptr};

}  // namespace

void SetHandOffHook(HandOffHook hook) { g_handOffHook = hook; }

void ReachHandOffStep(HandOffStep step) {
  if (HandOffHook hook = g_handOffHook.load()) hook(step);
}
