// The View platform routines of the text back-end: the routine! values of the platform
// context `system/view/platform` (make-view, update-view, do-event-loop, size-text,
// text-box-metrics ...), the global routines of the event and face layer (`event?`,
// `send-event-os`, `find-flag?`), the back-end's routines of `TUI-helpers` (`focused?`,
// `widget-data`, `set-face-ui`), and the back-end's start-up `gui/init`, which the
// platform context's `init` reaches through `_gui-init`.
//
// The routines are registered by name in the boot routine table under `gui/NAME` (and
// `TUI-helpers/NAME` for the helpers' three); view/view.zor makes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value/cell.h"

namespace zor::tui_backend {

// Registers the routines' code (called once before the boot environment installs).
void register_view_routines();

// `gui/OS-text-box-metrics` (face, argument, metric type): the result, pushed.
cell* text_box_metrics(cell* face, cell* argument, int32_t type);

}  // namespace zor::tui_backend
