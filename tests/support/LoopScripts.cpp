/*
 * Each script is given to a GLib timeout source as a heap-allocated std::function. RunStep calls
 * it on every tick, keeps the source while it returns false, and deletes it once it returns true.
 * RunFromLoop wraps its script in a step that always returns true, so the script runs exactly
 * once.
 */
#include "tests/support/LoopScripts.h"

#include <glib.h>

namespace TestSupport {

namespace {

gboolean RunStep(gpointer p) {
    auto* step = static_cast<std::function<bool()>*>(p);
    if (!(*step)()) return G_SOURCE_CONTINUE;
    delete step;
    return G_SOURCE_REMOVE;
}

} // namespace

void RunFromLoop(std::function<void()> script) {
    g_timeout_add(0, &RunStep, new std::function<bool()>([script = std::move(script)] {
                      script();
                      return true;
                  }));
}

void RunFromLoopUntil(std::function<bool()> step, unsigned intervalMs) {
    g_timeout_add(intervalMs, &RunStep, new std::function<bool()>(std::move(step)));
}

} // namespace TestSupport
