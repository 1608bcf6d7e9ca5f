// The text-mode back-end's widgets: one record per shown face, made when the face is
// shown for the first time, changed when its fields change and freed with its window;
// the window records, focus, timers, the pointer state the event routing keeps, and the
// built-in reaction of each face type to events (field editing, buttons, check boxes,
// radio buttons, text lists).
//
// A widget reaches the language as a handle! of kind window whose value is a widget id:
// a table index with a generation in the upper bits, so a handle kept after its widget
// was freed finds nothing instead of another widget. A widget keeps a copy of its face
// (and its UI string); a mark callback keeps those cells alive and current while the
// collector moves things.
//
// Invariants: every pointer to a widget that the back-end state holds (focus, hover,
// capture, the pressed list, timers, window records) is dropped when the widget is freed;
// events that name a freed widget find none. Painting is the screen module's work: a
// widget only says which routine paints it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/value/cell.h"
#include "view/tui-screen.h"

namespace zor::tui_backend {

// --- Widget state bits -----------------------------------------------------------------------

inline constexpr uint32_t WIDGET_HIDDEN = 1u << 17;
inline constexpr uint32_t WIDGET_DISABLED = 1u << 18;
inline constexpr uint32_t WIDGET_ALL_OVER = 1u << 20;
inline constexpr uint32_t WIDGET_CARET = 1u << 21;
inline constexpr uint32_t WIDGET_FOCUSABLE = 1u << 22;
inline constexpr uint32_t WIDGET_CAPTURED_OUTSIDE = 1u << 24;
inline constexpr uint32_t WIDGET_FOCUSED = 1u << 25;
inline constexpr uint32_t WIDGET_PASSWORD = 1u << 28;
inline constexpr uint32_t WIDGET_FULLSCREEN = 1u << 30;
inline constexpr uint32_t WIDGET_CARET_HOST = 1u << 31;

// --- Face flag words (gui/get-flags) ---------------------------------------------------------

inline constexpr uint32_t FACE_FLAG_ALL_OVER = 1u << 0;
inline constexpr uint32_t FACE_FLAG_FOCUSABLE = 1u << 1;
inline constexpr uint32_t FACE_FLAG_TRI_STATE = 1u << 17;
inline constexpr uint32_t FACE_FLAG_SCROLLABLE = 1u << 18;
inline constexpr uint32_t FACE_FLAG_PASSWORD = 1u << 19;
inline constexpr uint32_t FACE_FLAG_NO_SYNC = 1u << 20;
inline constexpr uint32_t FACE_FLAG_FULLSCREEN = 1u << 21;
inline constexpr uint32_t FACE_FLAG_POPUP = 1u << 24;
inline constexpr uint32_t FACE_FLAG_MODAL = 1u << 25;
inline constexpr uint32_t FACE_FLAG_RESIZE = 1u << 26;
inline constexpr uint32_t FACE_FLAG_NO_BUTTONS = 1u << 27;
inline constexpr uint32_t FACE_FLAG_NO_MAX = 1u << 28;
inline constexpr uint32_t FACE_FLAG_NO_MIN = 1u << 29;
inline constexpr uint32_t FACE_FLAG_NO_TITLE = 1u << 30;
inline constexpr uint32_t FACE_FLAG_NO_BORDER = 1u << 31;

// Change bits of a face's state/2 that gui/OS-update-view applies (bit n-1 for field n).
inline constexpr uint32_t CHANGE_OFFSET = 1u << 1;
inline constexpr uint32_t CHANGE_SIZE = 1u << 2;
inline constexpr uint32_t CHANGE_IMAGE = 1u << 4;
inline constexpr uint32_t CHANGE_DATA = 1u << 7;
inline constexpr uint32_t CHANGE_ENABLED = 1u << 8;
inline constexpr uint32_t CHANGE_VISIBLE = 1u << 9;
inline constexpr uint32_t CHANGE_SELECTED = 1u << 10;
inline constexpr uint32_t CHANGE_FLAGS = 1u << 11;
inline constexpr uint32_t CHANGE_RATE = 1u << 16;
inline constexpr uint32_t CHANGE_PARA = 1u << 18;

// Click states of the pointer routing.
inline constexpr int CLICK_NONE = 0;
inline constexpr int CLICK_ONCE = 2;
inline constexpr int CLICK_DOUBLE = 10;

struct widget;
struct event_record;

// One shown window: the box the screen buffer is sized from (the window's box widened to
// its direct children), its widget, its focused widget and how many of its widgets show
// a caret.
struct window_record {
    float left = 0, top = 0, right = 0, bottom = 0;
    widget* window = nullptr;
    widget* focused = nullptr;
    int caret_count = 0;
};

// A field's edit state: the caret's character index and column, and the text's width.
struct field_state {
    int32_t caret_index = 0;
    int32_t caret_column = 0;
    int32_t text_width = 0;
};

using update_routine = void (*)(widget* w);
using render_routine = void (*)(float x, float y, widget* w);
using event_routine = void (*)(int32_t type, event_record* event);

struct widget {
    int32_t type = 0;  // canonical symbol of the face's type word
    uint32_t flags = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    widget* parent = nullptr;
    uint32_t id = 0;  // the handle value
    cell ui_string{};  // string! set with set-widget-ui, or none
    cell_array image_cells = nullptr;  // made from the face's image
    cell_array style_cells = nullptr;  // a rich-text's characters with their styles
    window_record* window = nullptr;  // a window's record
    field_state field;                // a field's edit state
    int32_t first_line = 0;           // a text-list's first visible line
    bool ui_stale = false;            // its UI is built again before it is next painted
    update_routine update = nullptr;
    render_routine render = nullptr;
    event_routine on_event = nullptr;
    cell face{};  // a copy of the face object
    cell caret_face{};  // a caret host's: the face it positions the caret for, or none
};

// One event on its way to a widget and its face: coordinates relative to the widget.
struct event_record {
    widget* target = nullptr;
    float x = 0, y = 0;
    int32_t key = 0;  // key or picked
    float delta = 0;  // wheel delta
};

struct timer_record {
    widget* owner;
    int32_t period;   // milliseconds
    int32_t elapsed;  // milliseconds
};

// The back-end's focus, window and pointer state.
struct backend_state {
    std::vector<window_record*> windows;  // in creation order
    widget* focused = nullptr;
    window_record* active = nullptr;
    widget* last_window = nullptr;  // the most recently created window
    widget* hovered = nullptr;
    widget* captured = nullptr;
    std::vector<widget*> pressed;
    float last_x = 0, last_y = 0;
    int click_state = CLICK_NONE;
    int click_timer = 0;
    std::vector<timer_record> timers;
};

backend_state& state();

// --- Faces -----------------------------------------------------------------------------------

// A field of a face (an object!) by name, or null when the face has no such field.
cell* face_field(const cell* face, const char* name);
// Assigns the field through the object's on-change* (a rooted value).
void set_face_field(cell* face, const char* name, const cell* value);
// The canonical symbol of a word, 0 for any other value.
int32_t canonical_word(const cell* value);
bool is_word_named(const cell* value, const char* name);

// --- Widgets ---------------------------------------------------------------------------------

// `gui/get-flags`: the bits of a face's flags value (a word or a block of words); 0 for
// any other value. A word outside the table raises script/invalid-arg.
uint32_t get_flags(const cell* flags);
// The widget of an id (a handle value), or null when it names none (a freed one).
widget* widget_of_id(uint32_t id);
// `gui/face-handle?`: the widget stored in the face's state/1 handle, or null.
widget* face_handle(const cell* face);
// `gui/OS-make-view`: the widget of a face being shown, under its parent widget (null
// for none). Null when the language code its set-up runs (the UI helper, the focus
// events) freed it again.
widget* make_view(cell* face, widget* parent);
// `gui/OS-update-view`: applies the face's change bits to its widget.
void update_view(cell* face);
// `gui/OS-update-facet`: a series inside a face field changed.
void update_facet(cell* owner, const cell* word, const cell* value, const cell* action, const cell* new_value,
                  int32_t index, int32_t part);
// `gui/OS-destroy-view`: frees the face's widget tree and ends one event loop level.
void destroy_view(cell* face);
// `tui-backend/free-widget-tree`.
void free_widget_tree(cell* face);
// Frees every window's widget tree and resets the state (the outermost loop's end).
void free_all();
bool has_focus(const widget* w);
// The widget's window widget (the nearest ancestor of type window), or null.
widget* window_of(widget* w);
// The window record holding the widget.
window_record* record_of(widget* w);
// The widgets of the faces of the widget's pane, in pane order (faces without a widget
// are skipped).
std::vector<widget*> children_of(const widget* w);
bool type_is(const widget* w, const char* name);
// Calls the function (a rooted value) with copies of the values; the result, pushed.
cell* call_function(const cell* function, std::initializer_list<const cell*> arguments);

// `tui-backend/set-focus`: the widget gets the focus in the window record (null: the
// active window's record).
void set_focus(widget* w, window_record* record);
// Activates the window of the widget (showing it, or after the active one went).
void activate_window(window_record* record);

// --- Timers ----------------------------------------------------------------------------------

// The period of a face's rate value: n > 0 gives 1000 / n, a time above 0 its
// milliseconds; any other value raises script/invalid-facet-type.
int32_t rate_period(const cell* rate);
void add_timer(widget* owner, int32_t period);
// Removes the owner's last timer.
void remove_timer(widget* owner);
// Adds the elapsed milliseconds to each timer and fires those that reach their period.
void run_timers(int32_t elapsed);

// --- Painting ----------------------------------------------------------------------------------

// `tui-backend/request-redraw`: a frame at the next pass when the widget's window (the
// focused widget's for null) is the active window.
void request_redraw(widget* w);
// `tui-backend/render-tree`: paints the widget and its subtree at (x, y).
void render_tree(widget* w, float x, float y);
// Installs the widgets' side of frame composition and the resize listener (gui/init).
void install_scene();

// --- Collector -------------------------------------------------------------------------------

// Marks the cells every widget holds (registered at gui/init).
void mark_widgets();

}  // namespace zor::tui_backend
