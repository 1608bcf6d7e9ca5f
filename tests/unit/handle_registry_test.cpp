// The external handle registry and the slot table: record numbering and table growth,
// releases through the class callbacks (replacing, freeing, sweeping, in their order),
// and the slot table's free chain, growth and rooting.
#include "runtime/value/handle-registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/datatypes/image.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/value/slot-table.h"
#include "tests/unit/runtime_fixture.h"

namespace zor {
namespace {

constexpr int OUT_OF_RANGE = 341;  // script/out-of-range

// Log that the callbacks and collect_names append to in call order, so comparing it with a whole
// vector checks both which resources were seen and in what sequence. A test that needs a second
// reading clears it first.
std::vector<std::string> releases;
// The resource is read as a C string, so a record of a class with this callback must hold a
// null-terminated string by the time it is released.
void release_a(void* resource) { releases.push_back("a:" + std::string(static_cast<const char*>(resource))); }
void release_b(void* resource) { releases.push_back("b:" + std::string(static_cast<const char*>(resource))); }

class HandleRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensure_runtime();
        // A registry of its own, so indexes and capacities start from the documented state.
        handle_registry::init();
        // After init the class numbers start again at 1, so these three calls give 1, 2 and 3. The
        // expected text "1:s" further down relies on class_a coming first.
        class_a = handle_registry::register_class(0x41, release_a);
        class_b = handle_registry::register_class(0x42, release_b);
        class_silent = handle_registry::register_class(0x43, nullptr);
        releases.clear();
    }
    // The runtime's own class comes back for the tests after these.
    void TearDown() override {
        handle_registry::init();
        image::register_handle_class();
    }
    int32_t class_a = 0, class_b = 0, class_silent = 0;
};

TEST_F(HandleRegistry, ClassesAreNumberedFromOneAndRecordsFromZero) {
    EXPECT_EQ(class_a, 1);
    EXPECT_EQ(class_b, 2);
    EXPECT_EQ(handle_registry::new_handle(const_cast<char*>("x"), class_a), 0);
    EXPECT_EQ(handle_registry::new_handle(const_cast<char*>("y"), class_b), 1);
    EXPECT_EQ(handle_registry::used_count(), 2);
    // More classes than the first table of 20 holds.
    for (int i = 4; i <= 30; ++i) EXPECT_EQ(handle_registry::register_class(0x100 + i, nullptr), i);
    // SetUp took classes 1 to 3 and the loop 4 to 30, so this one becomes 31, beyond the first 20
    // entries. Releasing a handle of it shows that a callback registered after the growth is still
    // found.
    int32_t late = handle_registry::register_class(0x200, release_a);
    handle_registry::free_handle(handle_registry::new_handle(const_cast<char*>("z"), late), true);
    EXPECT_EQ(releases, std::vector<std::string>{"a:z"});
}

TEST_F(HandleRegistry, TheThousandthHandleDoublesTheTable) {
    static char resource[] = "r";
    // Class 0 needs no registration, and the same pointer may sit in many records. These 999 calls
    // use indexes 0 to 998, which leaves one free record in the table of 1000.
    for (int i = 0; i < 999; ++i) ASSERT_EQ(handle_registry::new_handle(resource, 0), i);
    EXPECT_EQ(handle_registry::capacity(), 1000);
    // Growth comes with the call that takes the last free record, not with the one after it: index
    // 999 is still handed out from the old range, yet the capacity already reads 2000 afterwards.
    EXPECT_EQ(handle_registry::new_handle(resource, 0), 999);
    EXPECT_EQ(handle_registry::capacity(), 2000);
    EXPECT_EQ(handle_registry::new_handle(resource, 0), 1000) << "the new records follow in index order";
    // A freed record is the next one handed out.
    handle_registry::free_handle(17, false);
    // Indexes are reused, so one kept past free_handle may later name somebody else's record. Here
    // 17 comes back ahead of the untouched 1001.
    EXPECT_EQ(handle_registry::new_handle(resource, 0), 17);
}

TEST_F(HandleRegistry, ReleasesGoThroughTheClassCallback) {
    struct release_case {
        const char* name;
        // A plain function pointer, so the case lambdas can capture nothing. Both indexes are
        // therefore passed in, and each case ignores the one it has no use for.
        void (*action)(int32_t index, int32_t silent_index);
        std::vector<std::string> expected;
    };
    const release_case cases[] = {
        {"replace by another pointer", [](int32_t i, int32_t) { handle_registry::replace_object(i, const_cast<char*>("new")); },
         {"a:old"}},
        {"replace by the same pointer", [](int32_t i, int32_t) {
             // Passing the stored pointer back must not release it, or the record would go on
             // holding a resource that is already gone.
             handle_registry::replace_object(i, const_cast<void*>(handle_registry::record_at(i)->resource));
         },
         {}},
        {"free with release", [](int32_t i, int32_t) { handle_registry::free_handle(i, true); }, {"a:old"}},
        {"free without release", [](int32_t i, int32_t) { handle_registry::free_handle(i, false); }, {}},
        {"a class without callback", [](int32_t, int32_t s) { handle_registry::free_handle(s, true); }, {}},
        {"release_resource of class 0", [](int32_t, int32_t) {
             handle_registry::release_resource(0, const_cast<char*>("old"));
         },
         {}},
        {"release_resource of an unknown class", [](int32_t, int32_t) {
             // Only classes 1 and 2 exist in this loop. An unknown class is ignored here, whereas
             // new_handle raises an error for one.
             handle_registry::release_resource(200, const_cast<char*>("old"));
         },
         {}},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh registry, because the actions free or alter records. It also
        // makes release_a's class number 1 again, which the literal 1 passed to new_handle depends
        // on.
        handle_registry::init();
        handle_registry::register_class(0x41, release_a);
        int32_t silent_class = handle_registry::register_class(0x43, nullptr);
        releases.clear();
        int32_t index = handle_registry::new_handle(const_cast<char*>("old"), 1);
        int32_t silent = handle_registry::new_handle(const_cast<char*>("quiet"), static_cast<uint32_t>(silent_class));
        c.action(index, silent);
        EXPECT_EQ(releases, c.expected);
    }
}

TEST_F(HandleRegistry, SweepReleasesUnmarkedRecordsMostRecentFirst) {
    const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5"};
    int32_t index[6];
    for (int i = 0; i < 6; ++i) {
        // Gives r0 and r2 class_a, r1, r3 and r5 class_b, and r4 the class without a callback.
        uint32_t cls = static_cast<uint32_t>(i == 4 ? class_silent : (i % 2 ? class_b : class_a));
        index[i] = handle_registry::new_handle(const_cast<char*>(names[i]), cls);
    }
    // The answer tells whether this call set the mark, so it is true once for each record until a
    // sweep clears the mark. A null second argument leaves the resource as it was.
    EXPECT_TRUE(handle_registry::mark_handle(index[1], nullptr));
    EXPECT_FALSE(handle_registry::mark_handle(index[1], nullptr)) << "already marked";
    // A second argument that is not null replaces the record's resource while marking. The old
    // pointer is not released: "b:r3" never shows up in the log.
    EXPECT_TRUE(handle_registry::mark_handle(index[3], const_cast<char*>("r3-moved")));
    // Index 999 lies inside the initial table of 1000 but was never handed out, so this tests the
    // free state and not the table's bounds.
    EXPECT_FALSE(handle_registry::mark_handle(999, nullptr)) << "a free record is not marked";
    handle_registry::sweep();
    // Walked from the used list's head, the most recent record first; r4 has no callback.
    EXPECT_EQ(releases, (std::vector<std::string>{"b:r5", "a:r2", "a:r0"}));
    // Six records less r5, r4, r2 and r0. The silent r4 is freed as well, although it leaves no
    // trace in the log.
    EXPECT_EQ(handle_registry::used_count(), 2);
    EXPECT_STREQ(static_cast<const char*>(handle_registry::record_at(index[3])->resource), "r3-moved");
    // Sweep clears the mark of each survivor, so a record has to be marked anew before every sweep
    // that it should outlive.
    EXPECT_EQ(handle_registry::record_at(index[1])->flags & handle_registry::FLAG_MARK, 0u);
    EXPECT_EQ(handle_registry::record_at(index[0])->flags, handle_registry::FREE_MARKER);
    // Unmarked again, the survivors go at the next sweep.
    releases.clear();
    handle_registry::sweep();
    // The callback receives the pointer that mark_handle stored, and r3 still comes before r1
    // because surviving a sweep does not change the order of the used list.
    EXPECT_EQ(releases, (std::vector<std::string>{"b:r3-moved", "b:r1"}));
    EXPECT_EQ(handle_registry::used_count(), 0);
}

void collect_names(int32_t class_id, void* resource) {
    releases.push_back(std::to_string(class_id) + ":" + static_cast<const char*>(resource));
}

TEST_F(HandleRegistry, ForEachOfClassVisitsThatClassOnly) {
    handle_registry::new_handle(const_cast<char*>("p"), class_a);
    handle_registry::new_handle(const_cast<char*>("q"), class_b);
    handle_registry::new_handle(const_cast<char*>("s"), class_a);
    handle_registry::for_each_of_class(class_a, collect_names);
    // The walk starts with the most recent record, as sweep does, so "s" precedes "p".
    EXPECT_EQ(releases, (std::vector<std::string>{"1:s", "1:p"}));
}

TEST_F(HandleRegistry, InvalidIndexesRaiseInsteadOfReachingAnotherRecord) {
    int32_t index = handle_registry::new_handle(const_cast<char*>("x"), class_a);
    // Freed without release to keep the log empty. The final check can then show that none of the
    // refused calls reached a callback.
    handle_registry::free_handle(index, false);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"free a free record", [index] { handle_registry::free_handle(index, true); }},
        {"free past the table", [] { handle_registry::free_handle(5000, true); }},
        {"free a negative index", [] { handle_registry::free_handle(-1, true); }},
        {"replace in a free record", [index] { handle_registry::replace_object(index, nullptr); }},
        {"a class never registered", [] { handle_registry::new_handle(nullptr, 77); }},
    };
    for (const auto& [name, action] : cases) EXPECT_EQ(testing::raised_code(action), OUT_OF_RANGE) << name;
    EXPECT_TRUE(releases.empty());
}

TEST_F(HandleRegistry, CollectorReleasesHandlesNoValueReaches) {
    // Both records are alike except that only this one's index is put into a cell on the stack, in
    // w3, where the collector looks for it.
    int32_t kept = handle_registry::new_handle(const_cast<char*>("kept"), class_a);
    int32_t lost = handle_registry::new_handle(const_cast<char*>("lost"), class_a);
    *stack::push_slot() = cell{TYPE_HANDLE, 0, 0, static_cast<uint32_t>(kept)};
    gc::collect();
    EXPECT_EQ(releases, std::vector<std::string>{"a:lost"});
    EXPECT_EQ(handle_registry::record_at(lost)->flags, handle_registry::FREE_MARKER);
    // The mark set during the collection is gone again afterwards. Were it left, the next
    // collection would take the record for one already reached.
    EXPECT_EQ(handle_registry::record_at(kept)->flags & handle_registry::FLAG_MARK, 0u);
}

// --- Slot table ------------------------------------------------------------------------------

class SlotTable : public ::testing::Test {
protected:
    // A table of its own, so indexes and capacities start from the documented state.
    void SetUp() override { slot_table::init(); }
};

TEST_F(SlotTable, StoreGetAndReleaseFollowTheFreeChain) {
    EXPECT_EQ(slot_table::capacity(), 100);
    EXPECT_EQ(slot_table::free_count(), 100);
    // Slots are numbered from 1, so index 0 never names a stored value. Storing i * 10 makes each
    // slot recognisable: slot 7 must read 70, even after the table has grown.
    for (int i = 1; i <= 100; ++i) {
        cell value{TYPE_INTEGER, 0, static_cast<uint32_t>(i * 10), 0};
        ASSERT_EQ(slot_table::store(&value), i);
    }
    EXPECT_EQ(slot_table::free_count(), 0);
    cell extra{TYPE_INTEGER, 0, 1010, 0};
    EXPECT_EQ(slot_table::store(&extra), 101) << "a full table doubles";
    EXPECT_EQ(slot_table::capacity(), 200);
    // 200 slots less the 101 in use.
    EXPECT_EQ(slot_table::free_count(), 99);
    EXPECT_EQ(slot_table::get(7)->w2, 70u);
    EXPECT_EQ(slot_table::get(101)->w2, 1010u);

    slot_table::release(0);  // nothing
    EXPECT_EQ(slot_table::free_count(), 99);
    slot_table::release(7);
    slot_table::release(7);  // again: nothing, the chain stays sound
    EXPECT_EQ(slot_table::free_count(), 100);
    cell again{TYPE_INTEGER, 0, 77, 0};
    EXPECT_EQ(slot_table::store(&again), 7) << "the released slot is the chain's head";
    // With slot 7 taken again, the chain continues where it stood before the release, at 102, the
    // slot after 101.
    EXPECT_EQ(slot_table::store(&again), 102);
    // 201 is the first index past the capacity of 200. Zero is left out because releasing it is
    // allowed and does nothing.
    for (int32_t bad : {-1, 201, 5000}) {
        EXPECT_EQ(testing::raised_code([bad] { slot_table::get(bad); }), OUT_OF_RANGE) << bad;
        EXPECT_EQ(testing::raised_code([bad] { slot_table::release(bad); }), OUT_OF_RANGE) << bad;
    }
}

TEST_F(SlotTable, StoredValuesAreRootsThatFollowMovedNodes) {
    node_ref node = memory::alloc_bytes(8);
    memory::series_buffer* b = memory::buffer_of(node);
    std::memcpy(b->head, "slotted!", 8);
    // Copying the bytes does not move the tail, so the length has to be set by hand. The buffer
    // pointer b is used only before the collections below, which may move the contents.
    b->tail = b->head + 8;
    cell value{TYPE_BINARY, 0, node, 0};
    int32_t index = slot_table::store(&value);
    // Torture collections until every node frame there was has been evacuated.
    uint32_t start = gc::cycle_count();
    bool torture = gc::torture_mode();
    gc::set_torture_mode(true);
    // The subtraction is unsigned, so the limit of 1000 cycles holds even if the counter wraps. It
    // ends the loop should an old frame never empty, and the check that the node moved then
    // decides.
    for (bool old_frame_left = true; old_frame_left && gc::cycle_count() - start < 1000;) {
        gc::collect();
        old_frame_left = false;
        for (memory::node_frame* f = memory::state.node_head; f; f = f->next) old_frame_left |= f->created_cycle < start;
    }
    gc::set_torture_mode(torture);
    // The local cell and the variable node still hold the old reference. The collector updates the
    // copy in the slot, so the current one must be read from there.
    node_ref moved = slot_table::get(index)->w2;
    EXPECT_NE(moved, node);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory::buffer_of(moved)->head), 8), "slotted!");
    slot_table::release(index);
    gc::collect();
    // The node counts as freed if its whole frame is gone, which gives a null here, or if it is on
    // the frame's free chain.
    memory::node_frame* f = memory::frame_of_node(moved);
    bool freed = !f;
    // Each free node holds the reference of the next one in its first eight bytes, as an offset
    // from node_space, and 0 ends the chain.
    for (node_ref n = f ? f->free_head : 0; n && !freed; n = static_cast<node_ref>(*reinterpret_cast<uint64_t*>(memory::node_space + n))) {
        freed = n == moved;
    }
    EXPECT_TRUE(freed) << "a released slot no longer keeps its value";
}

TEST_F(SlotTable, AValueStoredIntoAFullTableSurvivesTheGrowthsCollection) {
    cell filler{TYPE_INTEGER, 0, 0, 0};
    // Filling all 100 slots does not grow the table, since only a store that finds no free slot
    // does. The limit, read anew each time, therefore stays at 100.
    for (int i = 0; i < slot_table::capacity(); ++i) slot_table::store(&filler);
    ASSERT_EQ(slot_table::free_count(), 0);
    node_ref node = memory::alloc_bytes(8);
    memory::series_buffer* b = memory::buffer_of(node);
    std::memcpy(b->head, "survived", 8);
    b->tail = b->head + 8;
    // The caller's cell is a root; the growth's allocation collects and, under torture,
    // moves every node, so what lands in the slot must be the cell as it is afterwards.
    cell* held = stack::push_slot();
    *held = cell{TYPE_BINARY, 0, node, 0};
    bool torture = gc::torture_mode();
    gc::set_torture_mode(true);
    int32_t index = slot_table::store(held);
    gc::set_torture_mode(torture);
    EXPECT_EQ(index, 101);
    // Without a move the comparison below would prove nothing, as a stale reference and a current
    // one would be equal.
    EXPECT_NE(held->w2, node) << "the growth's collection moved the node";
    EXPECT_EQ(slot_table::get(index)->w2, held->w2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory::buffer_of(slot_table::get(index)->w2)->head), 8), "survived");
}

}  // namespace
}  // namespace zor
