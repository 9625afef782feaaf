// Object ids, the registry of object lists and its queries, plug-in object
// types, and object data with its roll-back when memory runs out.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "support/harness.h"

namespace {

using vltest::AllocFailure;
using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Exercises how object ids are parsed and looked up, how lists of objects are registered and
// queried, and how named values attached to an object are stored, copied and freed. Records are
// linked straight into gBrushes or gTimers, while gRecords owns their memory. The fixture clears
// those globals, registers both list heads and installs the commands, so a test can go through the
// VM with h.Call or call the library directly. Tests of memory shortage make chosen allocations
// fail and then check that nothing was left half changed.
struct Record : vlObjectHeader {
    int payload = 0;
};

// Two libraries' lists, reset for every test.
vlObjectHeader* gBrushes = nullptr;
// Registered after gBrushes, so queries reach the records of this list second.
vlObjectHeader* gTimers = nullptr;
// Held through unique_ptr so that a record keeps its address when the vector grows. The lists and
// the automatic handles both rely on that address.
std::vector<std::unique_ptr<Record>> gRecords;

// Appends a record to a list: automatic (handle = its address) when
// automatic is set, else numbered.
Record* AddRecord(vlObjectHeader** list, uint32_t type, int32_t number, bool automatic = false) {
    // make_unique value-initialises the record, so its next link starts out null and ends the list
    // once it is appended.
    gRecords.push_back(std::make_unique<Record>());
    Record* r = gRecords.back().get();
    r->type = type;
    // An automatic record also carries the number 0, so only its handle tells it apart from a
    // record that was numbered 0.
    r->number = automatic ? 0 : number;
    r->handle = automatic ? r : nullptr;
    // Walking the links rather than the nodes lets an empty list take the same path: link then
    // still points at the list head itself.
    vlObjectHeader** link = list;
    while (*link != nullptr) link = &(*link)->next;
    *link = r;
    return r;
}

// CreateBrush(id): a create command; returns the automatic id it made.
int CreateBrush(vlState* L) {
    CheckArgs(L, 1, 1);
    const vlNewObjectId id = GetNewObjectIdArg(L, 1);
    Record* r = AddRecord(&gBrushes, VL_OBJ_BRUSH, id.number, id.automatic != 0);
    // The return value is the number of results. A caller who chose the number already knows the
    // id, so nothing is pushed.
    if (!id.automatic) return 0;
    PushObjectId(L, ObjectIdOf(r));
    return 1;
}

// FindBrush(id): the record's payload, or the brush error with the number.
int FindBrush(vlState* L) {
    // FindBrush returns either a count of results or an error code, which reaches the test as
    // Result::code.
    CheckArgs(L, 1, 1);
    const vlObjectId id = GetObjectIdArg(L, 1);
    auto* r = static_cast<Record*>(FindObjectById(VL_OBJ_BRUSH, id));
    if (r == nullptr) {
        // A handle has no number to put in the message, so this case leaves before SetErrorArg.
        if (id.handle != nullptr) return ERR_FINDARRAY;
        // The number has to be set before returning, because the message is built from it, as in
        // "Could not find brush 0!".
        SetErrorArg(id.number);
        return ERR_FINDBRUSH;
    }
    vmPushNumber(L, r->payload);
    return 1;
}

// ListBrushes(): a table of every brush id.
int ListBrushes(vlState* L) {
    // The table must exist before FillObjectIdTable runs. It stays below the count on the stack,
    // which makes the list the first result and its length the second.
    vmNewTable(L);
    vmPushNumber(L, FillObjectIdTable(L, VL_OBJ_BRUSH));
    return 2;
}

// The pair of null pointers ends the array, since Register is given no length.
const vlCommandEntry kCommands[] = {
    {"CreateBrush", CreateBrush},
    {"FindBrush", FindBrush},
    {"ListBrushes", ListBrushes},
    {nullptr, nullptr},
};

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The heads are nulled before the records are freed, so no list still leads to a record of
        // the previous test.
        gBrushes = gTimers = nullptr;
        gRecords.clear();
        // The address of the head is registered, not its value. The list is empty at this point,
        // yet records added later are found through it.
        ASSERT_EQ(RegisterObjectList(&gBrushes), 0);
        ASSERT_EQ(RegisterObjectList(&gTimers), 0);
        h.Register(kCommands, "objects");
    }
    void TearDown() override { gRecords.clear(); }

    vlState* L() { return h.vm(); }
    // GoogleTest builds a new fixture object for every test, so each one starts with its own
    // harness.
    Harness h;
};

// ---------------------------------------------------------------------------
// Ids

TEST_F(ObjectsTest, AutomaticIdsNeverMatchNumberedOnes) {
    // Both brushes end up with the number 0, this one with a null handle, which is the one case
    // where the two kinds of id could be confused.
    Record* numbered0 = AddRecord(&gBrushes, VL_OBJ_BRUSH, 0);
    numbered0->payload = 100;
    const vltest::Result made = h.Call("CreateBrush", {Nil});
    ASSERT_TRUE(made.ok()) << made.message;
    ASSERT_EQ(made[0].kind, Value::Kind::Pointer);
    auto* automatic = static_cast<Record*>(made[0].ptr());
    EXPECT_EQ(automatic->number, 0);
    EXPECT_EQ(automatic->handle, automatic);
    automatic->payload = 200;

    // The light pointer finds the automatic record, the number 0 the
    // numbered one, and never the other way round.
    EXPECT_EQ(h.Call("FindBrush", {made[0]})[0], 200);
    EXPECT_EQ(h.Call("FindBrush", {0})[0], 100);
    // With this record retyped, the only brush left is the automatic one, whose number field is
    // also 0. The failing lookup shows that a search by number skips records that have a handle.
    numbered0->type = VL_OBJ_SAMPLE;
    const vltest::Result missing = h.Call("FindBrush", {0});
    EXPECT_EQ(missing.code, ERR_FINDBRUSH);
    EXPECT_EQ(missing.message, "Could not find brush 0!");

    // A handle that is in no list is compared, never followed.
    int stranger = 0;
    EXPECT_EQ(h.Call("FindBrush", {&stranger}).code, ERR_FINDARRAY);
    // The handle exists but belongs to a brush, so the type must match too. The retyped record is
    // a sample numbered 0, so a null result also shows that the number is ignored once a handle is
    // given.
    EXPECT_EQ(FindObjectById(VL_OBJ_SAMPLE, {0, automatic}), nullptr);
}

TEST_F(ObjectsTest, IdArguments) {
    int marker = 0;
    struct Case {
        Value arg;
        vlObjectId id;
    };
    // Fractions are cut towards zero, so -2.9 gives -2 and not -3. Values beyond 32 bits stop at
    // the nearest limit, NaN gives INT32_MIN, and a pointer becomes the handle with the number 0.
    const Case cases[] = {
        {2.9, {2, nullptr}},
        {-2.9, {-2, nullptr}},
        {Nil, {0, nullptr}},
        {"7", {7, nullptr}},
        {1e10, {INT32_MAX, nullptr}},
        {-1e10, {INT32_MIN, nullptr}},
        {std::numeric_limits<double>::quiet_NaN(), {INT32_MIN, nullptr}},
        {&marker, {0, &marker}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arg));
        // No case expects the number -1, so a call that leaves id unwritten is noticed.
        vlObjectId id{-1, nullptr};
        EXPECT_EQ(h.Protected({c.arg}, [&](vlState* L) { id = GetObjectIdArg(L, 1); }), 0);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_EQ(h.Protected({Table{}}, [](vlState* L) { GetObjectIdArg(L, 1); }), ERR_NUMEXPECTED);
    // A missing argument raises an error, whereas an explicit nil in the cases above is read as 0.
    EXPECT_EQ(h.Protected([](vlState* L) { GetObjectIdArg(L, 1); }), ERR_NUMEXPECTED);
}

TEST_F(ObjectsTest, NewIdArguments) {
    struct Case {
        Value arg;
        int32_t number;
        int32_t automatic;
    };
    // Nil asks for an automatic id and 0 for the number 0. Both give the number 0, so only the
    // flag separates them.
    const Case cases[] = {{Nil, 0, 1}, {0, 0, 0}, {5.7, 5, 0}, {-3.2, -3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arg));
        vlNewObjectId id{-1, -1};
        EXPECT_EQ(h.Protected({c.arg}, [&](vlState* L) { id = GetNewObjectIdArg(L, 1); }), 0);
        EXPECT_EQ(id.number, c.number);
        EXPECT_EQ(id.automatic, c.automatic);
    }
    int marker = 0;
    // A pointer is a valid id for finding an object but not for creating one.
    EXPECT_EQ(h.Protected({&marker}, [](vlState* L) { GetNewObjectIdArg(L, 1); }), ERR_NUMEXPECTED);
    EXPECT_EQ(h.Protected([](vlState* L) { GetNewObjectIdArg(L, 1); }), ERR_NUMEXPECTED);
}

TEST_F(ObjectsTest, IdFields) {
    int marker = 0;
    struct Out {
        // The starting values differ from what a successful read gives, so the checks can tell a
        // written field from an untouched one.
        vlObjectId id{-1, nullptr};
        int present = 0;
        int result = -1;
    };
    auto read = [&](const Value& table, const char* key, Out& out) {
        return h.Protected({table}, [&](vlState* L) {
            // The height is compared inside the protected call, so it covers reads that return
            // normally. When the read raises, the lines after it are not reached.
            const int top = vmGetTop(L);
            out.result = GetTableIdField(L, 1, key, &out.id, &out.present);
            EXPECT_EQ(vmGetTop(L), top);
        });
    };
    const Table t{{"number", 4.8}, {"pointer", &marker}, {"text", "abc"}};
    Out n, p, absent;
    EXPECT_EQ(read(t, "number", n), 0);
    EXPECT_EQ(n.result, 1);
    EXPECT_EQ(n.present, 1);
    EXPECT_EQ(n.id, (vlObjectId{4, nullptr}));
    EXPECT_EQ(read(t, "pointer", p), 0);
    EXPECT_EQ(p.id, (vlObjectId{0, &marker}));
    EXPECT_EQ(read(t, "missing", absent), 0);
    EXPECT_EQ(absent.result, 0);
    EXPECT_EQ(absent.present, 0);
    // For a missing key the output id keeps its former value, so a caller can put a default there
    // beforehand.
    EXPECT_EQ(absent.id, (vlObjectId{-1, nullptr}));
    Out bad;
    EXPECT_EQ(read(t, "text", bad), ERR_NUMTABLEARG);
    EXPECT_EQ(Harness::ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"text\"!");

    // The table on the stack top is index -2 once the key is pushed.
    vlObjectId id{};
    EXPECT_EQ(h.Protected([&](vlState* L) {
                  vmNewTable(L);
                  // Each call must leave the table on top of the stack, because the next one finds
                  // it there.
                  SetTableIdField(L, "a", {0, &marker});
                  SetTableIdField(L, "b", {9, nullptr});
                  // Passing null for the presence flag is allowed when the return value is enough.
                  EXPECT_EQ(GetTableIdField(L, -2, "a", &id, nullptr), 1);
                  EXPECT_EQ(id, (vlObjectId{0, &marker}));
                  EXPECT_EQ(GetTableIdField(L, -2, "b", &id, nullptr), 1);
                  EXPECT_EQ(id, (vlObjectId{9, nullptr}));
              }),
              0);
}

// ---------------------------------------------------------------------------
// Registry and queries

TEST_F(ObjectsTest, QueriesWalkEveryListInRegistrationOrder) {
    Record* b1 = AddRecord(&gBrushes, VL_OBJ_BRUSH, 1);
    Record* ba = AddRecord(&gBrushes, VL_OBJ_BRUSH, 0, true);
    Record* t5 = AddRecord(&gTimers, VL_OBJ_TIMER, 5);
    Record* bt = AddRecord(&gTimers, VL_OBJ_BRUSH, 3);   // a list may hold other types
    Record* ta = AddRecord(&gTimers, VL_OBJ_TIMER, 0, true);

    EXPECT_EQ(CountObjectsOfType(VL_OBJ_BRUSH), 3);
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_TIMER), 2);
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_FONT), 0);
    // This brush sits in the timers' list, so the lookup has to go by the record's own type and
    // search every list.
    EXPECT_EQ(FindObjectById(VL_OBJ_BRUSH, {3, nullptr}), bt);
    EXPECT_EQ(FindObjectById(VL_OBJ_TIMER, {5, nullptr}), t5);
    EXPECT_EQ(FindObjectById(VL_OBJ_TIMER, {0, ta}), ta);
    EXPECT_EQ(FindObjectById(VL_OBJ_BRUSH, {1, nullptr}), b1);
    EXPECT_EQ(GetObjectTypeByHandle(ba), VL_OBJ_BRUSH);
    EXPECT_EQ(GetObjectTypeByHandle(ta), VL_OBJ_TIMER);
    // Numbered records have a null handle. Without this special case a null pointer would match
    // the first of them.
    EXPECT_EQ(GetObjectTypeByHandle(nullptr), -1);
    EXPECT_EQ(GetObjectTypeByHandle(b1), -1);   // numbered: no handle

    const vltest::Result r = h.Call("ListBrushes");
    ASSERT_TRUE(r.ok());
    // The list of brushes comes first because it was registered first, and each list keeps its own
    // order. Numbered records appear as numbers and automatic ones as pointers.
    EXPECT_EQ(r[0], (List{1, Value(static_cast<void*>(ba)), 3}));
    EXPECT_EQ(r[1], 3);
}

int gHookCalls = 0;
int TypeHook(vlState*, int32_t attribute, const vlObjectId* id) {
    gHookCalls++;
    // The sum shows that both arguments arrive intact: attribute 60 with id number 10 must give
    // 70.
    return attribute + id->number;
}

TEST_F(ObjectsTest, PluginTypesAreNumberedFrom57) {
    vlObjectHeader* gadgets = nullptr;
    vlObjectHeader* widgets = nullptr;
    vlObjectHeader* builtin = nullptr;
    uint32_t first = 0, second = 0, untouched = 12345;
    ASSERT_EQ(RegisterPluginObjectType(&gadgets, "Gadget", TypeHook, &first, 0), 0);
    ASSERT_EQ(RegisterPluginObjectType(&widgets, "Widget", TypeHook, &second, 1), 0);
    // Without a name the list is registered but gets no type number. The output variable keeps
    // 12345 and the count of plug-in types stays at 2.
    ASSERT_EQ(RegisterPluginObjectType(&builtin, nullptr, TypeHook, &untouched, 0), 0);
    EXPECT_EQ(first, 57u);
    EXPECT_EQ(second, 58u);
    EXPECT_EQ(untouched, 12345u);
    EXPECT_EQ(GetPluginTypeCount(), 2);
    EXPECT_STREQ(GetPluginTypeName(57), "Gadget");
    EXPECT_STREQ(GetPluginTypeName(58), "Widget");
    EXPECT_EQ(GetPluginTypeName(59), nullptr);
    EXPECT_EQ(GetPluginTypeName(0), nullptr);   // built-in lists have no type

    const vlObjectId id{10, nullptr};
    gHookCalls = 0;
    EXPECT_EQ(CallPluginTypeHook(h.vm(), 57, 60, &id), 70);
    // Widget was registered with 1 as its last argument. Its hook is skipped and 0 comes back, and
    // the call counter below confirms it.
    EXPECT_EQ(CallPluginTypeHook(h.vm(), 58, 60, &id), 0);   // foreign code: not called
    EXPECT_EQ(gHookCalls, 1);
    EXPECT_EQ(CallPluginTypeHook(h.vm(), 59, 60, &id), ERR_WRONGUSAGE);

    // Plug-in lists are walked like the others.
    Record* g = AddRecord(&gadgets, 57, 0, true);
    EXPECT_EQ(GetObjectTypeByHandle(g), 57);
    EXPECT_EQ(FindObjectById(57, {0, g}), g);
}

TEST_F(ObjectsTest, RegistrationRollsBackWhenMemoryRunsOut) {
    vlObjectHeader* list = nullptr;
    uint32_t type = 0;
    {
        // Failure index 0 hits the very first allocation. The inner scope ends the failure before
        // the registrations further down, which have to succeed.
        AllocFailure fail(0);
        EXPECT_EQ(RegisterObjectList(&list), ERR_MEM);
    }
    {
        AllocFailure fail(0);
        EXPECT_EQ(RegisterPluginObjectType(&list, "Gadget", TypeHook, &type, 0), ERR_MEM);
    }
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(GetPluginTypeCount(), 0);
    int entries = 0;
    // The registry is walked directly, because a leftover entry with an empty list would not show
    // in any query.
    for (const vlObjectListEntry* e = ObjectListRegistry; e != nullptr; e = e->next) entries++;
    EXPECT_EQ(entries, 2);   // the fixture's two
    ASSERT_EQ(RegisterPluginObjectType(&list, "Gadget", TypeHook, &type, 0), 0);
    // The failed attempt did not use up a number, so the first successful one still gets 57.
    EXPECT_EQ(type, 57u);
}

TEST(FindNodeNoCaseTest, FirstNodeIgnoringCase) {
    struct Node {
        Node* next;
        const char* name;
    };
    // The chain runs a, b, c, with a nameless node in the middle and two names that differ only in
    // case.
    Node c{nullptr, "speed"}, b{&c, nullptr}, a{&b, "Speed"};
    EXPECT_EQ(FindNodeNoCase(&a, "SPEED"), &a);
    // Starting at b shows that a null name is stepped over and not compared.
    EXPECT_EQ(FindNodeNoCase(&b, "speed"), &c);
    EXPECT_EQ(FindNodeNoCase(&a, "spee"), nullptr);
    // The node type is spelled out because it cannot be deduced from a bare nullptr.
    EXPECT_EQ(FindNodeNoCase<Node>(nullptr, "x"), nullptr);
}

// ---------------------------------------------------------------------------
// Object data

class ObjectDataTest : public ObjectsTest {
protected:
    // Stores value under name into list; StoreObjectData's result, or -1
    // when the VM raised.
    int Store(vlObjectDataItem** list, const char* name, const Value& value) {
        int code = -1;
        // Protected places the value at stack index 1, which is the index handed to
        // StoreObjectData.
        if (h.Protected({value}, [&](vlState* L) { code = StoreObjectData(L, name, 1, list); }) != 0) return -1;
        return code;
    }
    // The items as (name, value) pairs.
    std::vector<std::pair<std::string, Value>> Items(const vlObjectDataItem* list) {
        std::vector<std::pair<std::string, Value>> out;
        for (; list != nullptr; list = list->next) {
            // An item holds only a registry reference, so its value has to be fetched through the
            // VM.
            vmRawGetI(L(), VL_REGISTRYINDEX, list->reference);
            out.emplace_back(list->name, h.ToValue(-1));
            // Setting the top to -2 drops the one value just pushed, which keeps the stack level
            // across the loop.
            vmSetTop(L(), -2);
        }
        return out;
    }
    using Items_t = std::vector<std::pair<std::string, Value>>;
};

TEST_F(ObjectDataTest, StoreReplacesIgnoringCaseAndAppendsInOrder) {
    vlObjectDataItem* list = nullptr;
    ASSERT_EQ(Store(&list, "Speed", 1), 0);
    ASSERT_EQ(Store(&list, "name", "box"), 0);
    // Replacing keeps the item's place and its first spelling, so the list still starts with
    // "Speed".
    ASSERT_EQ(Store(&list, "SPEED", Table{{"x", 2}}), 0);
    EXPECT_EQ(Items(list), (Items_t{{"Speed", Table{{"x", 2}}}, {"name", "box"}}));

    EXPECT_EQ(DeleteObjectData(L(), &list, "NAME"), 1);
    EXPECT_EQ(DeleteObjectData(L(), &list, "name"), 0);
    EXPECT_EQ(Items(list), (Items_t{{"Speed", Table{{"x", 2}}}}));

    // Saved first, because the item that holds the reference is gone after the list is freed.
    const int32_t ref = list->reference;
    FreeObjectDataList(L(), &list);
    EXPECT_EQ(list, nullptr);
    // The reference was given back: its slot no longer holds the value.
    vmRawGetI(L(), VL_REGISTRYINDEX, ref);
    // The check is for "not a table" and not for nil, because a released slot may hold a number
    // that links the free slots.
    EXPECT_NE(h.ToValue(-1).kind, Value::Kind::Table);
    vmSetTop(L(), -2);
}

TEST_F(ObjectDataTest, CopyHasItsOwnReferences) {
    vlObjectDataItem* list = nullptr;
    ASSERT_EQ(Store(&list, "a", 1), 0);
    ASSERT_EQ(Store(&list, "b", "two"), 0);
    // A stored nil still makes an item, and the copy must keep it.
    ASSERT_EQ(Store(&list, "c", Nil), 0);
    vlObjectDataItem* copy = nullptr;
    ASSERT_EQ(CopyObjectDataList(L(), list, &copy), 0);
    EXPECT_EQ(Items(copy), Items(list));
    EXPECT_NE(copy->reference, list->reference);
    // The original goes first on purpose. If the copy shared its references, the values compared
    // next would be lost.
    FreeObjectDataList(L(), &list);
    EXPECT_EQ(Items(copy), (Items_t{{"a", 1}, {"b", "two"}, {"c", Nil}}));
    FreeObjectDataList(L(), &copy);

    // Any non-null address serves here. It is not followed, and only shows that copying an empty
    // list writes null to the output.
    vlObjectDataItem* empty = reinterpret_cast<vlObjectDataItem*>(&copy);
    ASSERT_EQ(CopyObjectDataList(L(), nullptr, &empty), 0);
    EXPECT_EQ(empty, nullptr);
}

// Every allocation of a store fails in turn: the list stays as it was, and
// the reference taken for the value is given back when the item cannot be
// had.
TEST_F(ObjectDataTest, StoreRollsBackOnOutOfMemory) {
    vlObjectDataItem* list = nullptr;
    ASSERT_EQ(Store(&list, "kept", "old"), 0);
    bool itemFailed = false;
    // Each round fails a later allocation. The loop ends once a store succeeds with no more than n
    // allocations, which means the failure point was not reached.
    for (long n = 0;; n++) {
        ASSERT_LT(n, 1000);
        // Only the store's own allocations count, not the argument's.
        int code = -1;
        // Read inside the protected call while the failure object still exists. If the VM raises,
        // it stays 0, but then code is -1 and the count is not used.
        long calls = 0;
        h.Protected({Table{{"v", n}}}, [&](vlState* L) {
            AllocFailure fail(n);
            code = StoreObjectData(L, "Added", 1, &list);
            calls = fail.calls();
        });
        if (code == 0) {
            EXPECT_EQ(Items(list), (Items_t{{"kept", "old"}, {"Added", Table{{"v", n}}}}));
            if (calls <= n) break;
            // A store can succeed although its allocation n was refused. The new item is then
            // removed, so the next round starts from the same list.
            DeleteObjectData(L(), &list, "added");
            continue;
        }
        SCOPED_TRACE(n);
        // Memory can run out in two places: the VM raises and code stays -1, or the store itself
        // returns ERR_MEM.
        ASSERT_TRUE(code == ERR_MEM || code == -1) << code;
        if (code == ERR_MEM) {
            itemFailed = true;
            // The value's reference went back to the free list.
            vmRawGetI(L(), VL_REGISTRYINDEX, 1);
            // Slot 1 is read as the start of the free list. A number above 0 names a free slot,
            // while nil or 0 would mean that nothing was given back.
            EXPECT_GT(vmToNumber(L(), -1), 0);
            vmSetTop(L(), -2);
        }
        EXPECT_EQ(Items(list), (Items_t{{"kept", "old"}}));
    }
    // Guards the test itself: without one ERR_MEM round the release of the reference would not
    // have been checked.
    EXPECT_TRUE(itemFailed);
    FreeObjectDataList(L(), &list);
}

TEST_F(ObjectDataTest, CopyRollsBackOnOutOfMemory) {
    vlObjectDataItem* list = nullptr;
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(Store(&list, name, Table{{"n", name}}), 0);
    // A recognisable non-null address that is compared but not followed.
    vlObjectDataItem* const sentinel = reinterpret_cast<vlObjectDataItem*>(&list);
    int failures = 0;
    for (long n = 0;; n++) {
        ASSERT_LT(n, 1000);
        vlObjectDataItem* copy = sentinel;
        int code;
        long calls;
        {
            AllocFailure fail(n);
            code = CopyObjectDataList(L(), list, &copy);
            calls = fail.calls();
        }
        if (code == 0) {
            EXPECT_EQ(Items(copy), Items(list));
            FreeObjectDataList(L(), &copy);
            if (calls <= n) break;
            continue;
        }
        failures++;
        EXPECT_EQ(code, ERR_MEM);
        // The output is written only on success, so a caller is not handed a partial copy.
        EXPECT_EQ(copy, sentinel);
    }
    EXPECT_GE(failures, 4);   // at least each item's allocation
    FreeObjectDataList(L(), &list);
}

}  // namespace
