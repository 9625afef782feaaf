// Table, iteration, sorting and object-data commands.

#include <string>
#include <vector>

#include "libs/tablelib.h"
#include "support/harness.h"

namespace {

using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// SetUp hands this array to the harness without a length, so the null pair has to stay last. A
// command that is not listed here cannot be called by name from a test. The names are in mixed
// case, but the script globals are lowercase, as the later lookup of "ipairs" shows.
const vlCommandEntry kCommands[] = {
    {"ListItems", ListItemsCommand},
    {"InsertItem", InsertItemCommand},
    {"RemoveItem", RemoveItemCommand},
    {"Unpack", UnpackCommand},
    {"Concat", ConcatCommand},
    {"Sort", SortCommand},
    {"ForEach", ForEachCommand},
    {"ForEachI", ForEachICommand},
    {"Pairs", PairsCommand},
    {"IPairs", IPairsCommand},
    {"NextItem", NextItemCommand},
    {"RawGet", RawGetCommand},
    {"RawSet", RawSetCommand},
    {"RawEqual", RawEqualCommand},
    {"GetMetaTable", GetMetaTableCommand},
    {"SetMetaTable", SetMetaTableCommand},
    {"CopyTable", CopyTableCommand},
    {"GetType", GetTypeCommand},
    {"IIf", IIfCommand},
    {"GetConstant", GetConstantCommand},
    {"CollectGarbage", CollectGarbageCommand},
    {"GCInfo", GCInfoCommand},
    {"GetObjects", GetObjectsCommand},
    {"HaveObject", HaveObjectCommand},
    {"GetObjectType", GetObjectTypeCommand},
    {"SetObjectData", SetObjectDataCommand},
    {"GetObjectData", GetObjectDataCommand},
    {"ClearObjectData", ClearObjectDataCommand},
    {"CopyObjectData", CopyObjectDataCommand},
    {nullptr, nullptr},
};

// One constant of each kind: a null string means the number counts (1000), and a non-null string
// is the value itself ("::none").
const vlConstantEntry kConstants[] = {
    {"ERR_MEM", nullptr, 1000},
    {"AMIGAICON_NONE", "::none", 0},
    {nullptr, nullptr, 0},
};

// What a command did to the table it was given (argument 1).
struct After {
    // A raised error code if there was one, otherwise what vmCall returned, so 0 means that
    // neither way reported a failure.
    int code = 0;
    // Read back after the call because commands such as Sort and InsertItem change their argument
    // in place. It is filled only if vmCall comes back to the lambda.
    Value table;
    std::vector<Value> results;
};

// Comparison and callback functions.
int AlwaysOne(vlState* L) {
    // Claims that a goes before b and also that b goes before a. No ordering can satisfy that,
    // which is what drives Sort into its ERR_SORTFUNC exit.
    vmPushNumber(L, 1);
    return 1;
}
int Greater(vlState* L) {
    // Answers 1 when the first argument belongs before the second, which gives descending order.
    // Equal items give 0, as a strict ordering needs.
    vmPushNumber(L, vmToNumber(L, 1) > vmToNumber(L, 2) ? 1 : 0);
    return 1;
}
// Returns an error code in place of a result count, so a test can check that the calling command
// passes the same code on.
int Failing(vlState*) { return ERR_WRONGUSAGE; }
// A global because a vlCFunction is a plain function pointer and cannot capture the fixture. It
// keeps its entries between walks, so a test that walks twice must clear it in between.
std::vector<std::pair<Value, Value>> gVisited;
// Records (key, value); returns the value when the key is "stop".
int Visit(vlState* L) {
    // Both parts are first stored as numbers, and a string key is then put in place of the first.
    // Values are not corrected in that way, so tables given to Visit should hold numbers as
    // values.
    gVisited.push_back({Value(vmToNumber(L, 1)), Value(vmToNumber(L, 2))});
    if (vmType(L, 1) == VL_TSTRING) {
        gVisited.back().first = Value(vmToString(L, 1));
        if (std::string(vmToString(L, 1)) == "stop") {
            // One returned value ends the walk, and ForEach hands that value on as its own result.
            vmPushValue(L, 2);
            return 1;
        }
    }
    // With no returned value the walk goes on to the next item.
    return 0;
}

// Fixture for the table commands. Each test gets its own harness with the commands registered;
// h.Call serves where only the results matter, and CallOn where the table must be inspected
// afterwards.
class TableLib : public ::testing::Test {
protected:
    void SetUp() override {
        h.Register(kCommands, "system", kConstants);
        // The harness is new for each test, but this vector is global and would still hold the
        // visits of an earlier test.
        gVisited.clear();
    }

    // Calls the command with args (the first a table) and, when given, a
    // native function as the last argument; reports the table afterwards.
    After CallOn(const char* command, const std::vector<Value>& args, vlCFunction func = nullptr) {
        After a;
        int returned = 0;
        // A raised error leaves the lambda early and arrives here as a nonzero code. In that case
        // the table and the results stay as far as they were filled.
        const int raised = h.Protected([&](vlState* L) {
            // The table goes in first and stays at slot t, below the function. The call consumes
            // only the second reference pushed from t, so the same table can be read afterwards.
            // This needs at least one argument.
            h.Push(args[0]);
            const int t = vmGetTop(L);
            std::string name(command);
            // The lowering works in place, so it runs on a local copy and not on the caller's
            // literal.
            StrLower(name.data());
            vmPushString(L, name.c_str());
            vmGetTable(L, VL_GLOBALSINDEX);
            vmPushValue(L, t);
            for (size_t i = 1; i < args.size(); i++) h.Push(args[i]);
            if (func != nullptr) vmPushNativeClosure(L, func, 0);
            // args.size() already counts the table, because its second reference takes the place
            // of args[0]. For InsertItem with a list, "v" and 99 that makes 3, and a callback adds
            // one more. VL_MULTRET keeps however many results there are.
            returned = vmCall(L, int(args.size()) + (func != nullptr ? 1 : 0), VL_MULTRET);
            a.table = h.ToValue(t);
            // The call replaced the function and its arguments with the results, so these start
            // right above the table. If the command returned nothing, the top is still t and the
            // loop does not run.
            for (int i = t + 1; i <= vmGetTop(L); i++) a.results.push_back(h.ToValue(i));
        });
        a.code = raised != 0 ? raised : returned;
        return a;
    }

    Harness h;
};

TEST_F(TableLib, ListCommands) {
    // Counting starts at key 0 and stops at the first gap: 0 and 1 are present and 2 is missing,
    // so key 3 does not count.
    EXPECT_EQ(h.Call("ListItems", {Table{{0, "a"}, {1, "b"}, {3, "d"}}})[0], 2);
    EXPECT_EQ(h.Call("ListItems", {Table{{1, "b"}}})[0], 0);

    // Positions count from 0. A position past the end, like a missing one, appends; 0 puts the
    // item in front, and 1 puts it between "a" and "b".
    EXPECT_EQ(CallOn("InsertItem", {List{"a", "b"}, "v", 99}).table, (List{"a", "b", "v"}));
    EXPECT_EQ(CallOn("InsertItem", {List{"a", "b"}, "v", 0}).table, (List{"v", "a", "b"}));
    EXPECT_EQ(CallOn("InsertItem", {List{"a", "b"}, "v", 1}).table, (List{"a", "v", "b"}));
    EXPECT_EQ(CallOn("InsertItem", {List{"a", "b"}, "v"}).table, (List{"a", "b", "v"}));

    // Removing from an empty list is a success without a result, not an error and not a Nil.
    After empty = CallOn("RemoveItem", {List{}});
    EXPECT_EQ(empty.code, 0);
    EXPECT_TRUE(empty.results.empty());
    // Index 5 lies past the three items, so the last one is removed.
    After last = CallOn("RemoveItem", {List{"a", "b", "c"}, 5});
    EXPECT_EQ(last.results, std::vector<Value>{"c"});
    EXPECT_EQ(last.table, (List{"a", "b"}));
    After first = CallOn("RemoveItem", {List{"a", "b", "c"}, 0});
    EXPECT_EQ(first.results, std::vector<Value>{"a"});
    EXPECT_EQ(first.table, (List{"b", "c"}));

    auto u = h.Call("Unpack", {List{1, "x", 3}});
    EXPECT_EQ(u.values, (std::vector<Value>{1, "x", 3}));

    EXPECT_EQ(h.Call("Concat", {List{"a", 2, "c"}, ", "})[0], "a, 2, c");
    EXPECT_EQ(h.Call("Concat", {List{"a", 2, "c"}})[0], "a2c");
    // Start and end count from 0 and are both included, so 1 to 2 joins "b" and "c". A start after
    // the end joins nothing and gives an empty string.
    EXPECT_EQ(h.Call("Concat", {List{"a", "b", "c", "d"}, "-", 1, 2})[0], "b-c");
    EXPECT_EQ(h.Call("Concat", {List{"a", "b", "c"}, "-", 2, 1})[0], "");
    // Numbers are converted while joining, as the "a2c" case shows, but a table among the items is
    // an error.
    EXPECT_EQ(h.Call("Concat", {List{"a", Table{}, "c"}, "-"}).code, ERR_STRINGEXPECTED);
}

TEST_F(TableLib, SortResults) {
    // The empty string cuts the list for the default comparison only as far as sorting goes: in
    // {"c", "b", "", "a"} the first two items are swapped, while "" and "a" keep their places.
    struct Case {
        Value list;
        vlCFunction func;
        int code;
        Value want;   // the table afterwards (when code is 0)
    } cases[] = {
        {List{"b", "A", "c"}, nullptr, 0, List{"A", "b", "c"}},
        // Without a comparison function the list ends at an empty string.
        {List{"b", "", "a"}, nullptr, 0, List{"b", "", "a"}},
        {List{"c", "b", "", "a"}, nullptr, 0, List{"b", "c", "", "a"}},
        {List{5, 3, 9, 1, 7, 2, 8, 6, 4, 0}, nullptr, 0, List{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {List{5, 3, 9, 1, 7, 2, 8, 6, 4, 0}, Greater, 0, List{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {List{1, 1, 1, 1, 1, 1, 1}, nullptr, 0, List{1, 1, 1, 1, 1, 1, 1}},
        {List{}, nullptr, 0, List{}},
        {List{2, 1}, Greater, 0, List{2, 1}},
    };
    for (const Case& c : cases) {
        // Sort works in place and returns no list, so the outcome has to be read from the table
        // that CallOn kept.
        After a = CallOn("Sort", {c.list}, c.func);
        EXPECT_EQ(a.code, c.code) << ::testing::PrintToString(c.list);
        EXPECT_EQ(a.table, c.want) << ::testing::PrintToString(c.list);
    }
    // A comparison that always says "before" ends with ERR_SORTFUNC, for any
    // length long enough to reach the partition scans; the items are still
    // the same items (nothing was read or written outside the list).
    for (int n = 4; n <= 40; n += 9) {
        // The lengths are 4, 13, 22, 31 and 40. The fields are appended with the keys 0 to n - 1,
        // which is the form that List gives.
        Value list = List{};
        for (int i = 0; i < n; i++) list.fields.push_back({i, i});
        After a = CallOn("Sort", {list}, AlwaysOne);
        EXPECT_EQ(a.code, ERR_SORTFUNC) << n;
        // The size can be checked despite the error because the code comes back as vmCall's return
        // value, so CallOn still reads the table.
        EXPECT_EQ(a.table.size(), size_t(n));
    }
    EXPECT_EQ(CallOn("Sort", {List{3, 2, 1}}, Failing).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("Sort", {List{1}, 5}).code, ERR_FUNCEXPECTED);
}

TEST_F(TableLib, Iteration) {
    After all = CallOn("ForEachI", {List{10, 20, 30}}, Visit);
    EXPECT_EQ(all.code, 0);
    EXPECT_TRUE(all.results.empty());
    ASSERT_EQ(gVisited.size(), 3u);
    // The second visit has key 1 and value 20, so ForEachI passes indexes that start at 0.
    EXPECT_EQ(gVisited[1], (std::pair<Value, Value>{1, 20}));

    gVisited.clear();
    After stopped = CallOn("ForEach", {Table{{"stop", 42}}}, Visit);
    EXPECT_EQ(stopped.results, std::vector<Value>{42});
    EXPECT_EQ(CallOn("ForEach", {Table{{"a", 1}}}, Failing).code, ERR_WRONGUSAGE);
    // Walks that ran to the end, were stopped early or failed in the callback must all bring the
    // counter back to 0.
    EXPECT_EQ(CallbackNesting, 0);

    auto start = h.Call("IPairs", {List{10, 20}});
    ASSERT_EQ(start.values.size(), 3u);
    // IPairs is its own iterator: called with the table alone, it returns itself, the table and
    // the start value -1.
    EXPECT_EQ(start[0], h.Global("ipairs"));
    EXPECT_EQ(start[2], -1);
    // The loop's steps done by hand: control -1 yields index 0, 0 yields index 1, and 1 is the
    // last index, so no values come back and the loop ends.
    EXPECT_EQ(h.Call("IPairs", {List{10, 20}, -1}).values, (std::vector<Value>{0, 10}));
    EXPECT_EQ(h.Call("IPairs", {List{10, 20}, 0}).values, (std::vector<Value>{1, 20}));
    EXPECT_TRUE(h.Call("IPairs", {List{10, 20}, 1}).values.empty());

    auto pairs = h.Call("Pairs", {Table{{"k", 1}}});
    EXPECT_EQ(pairs[0], h.Global("nextitem"));
    EXPECT_EQ(pairs[2], Nil);
    EXPECT_EQ(h.Call("NextItem", {Table{{"k", 1}}}).values, (std::vector<Value>{"k", 1}));
    // After the last key NextItem returns a single Nil, whereas IPairs ends with no values at all.
    EXPECT_EQ(h.Call("NextItem", {Table{{"k", 1}}, "k"}).values, (std::vector<Value>{Nil}));
}

TEST_F(TableLib, ValuesConstantsAndMetatables) {
    // The expected codes are written as numbers, so a change in what scripts receive shows up
    // here. A boolean gives -1.
    EXPECT_EQ(h.Call("GetType", {true})[0], -1);
    EXPECT_EQ(h.Call("GetType", {Nil})[0], 0);
    EXPECT_EQ(h.Call("GetType", {"s"})[0], 3);
    EXPECT_EQ(h.Call("GetType", {Table{}})[0], 4);
    EXPECT_EQ(h.Call("GetType", {static_cast<void*>(&h)})[0], 9);
    EXPECT_EQ(h.Call("IIf", {1, "a", "b"})[0], "a");
    // 0, the empty string and Nil all choose the third argument. A table is no valid condition and
    // is refused.
    EXPECT_EQ(h.Call("IIf", {0, "a", "b"})[0], "b");
    EXPECT_EQ(h.Call("IIf", {"", "a", "b"})[0], "b");
    EXPECT_EQ(h.Call("IIf", {Nil, "a", "b"})[0], "b");
    EXPECT_EQ(h.Call("IIf", {Table{}, "a", "b"}).code, ERR_WRONGDTYPE);

    // The leading "#" is required and the case of the name is ignored. After it, a name that
    // starts with a digit is a syntax error, while a well-formed unknown name is a failed lookup.
    EXPECT_EQ(h.Call("GetConstant", {"#ERR_MEM"})[0], 1000);
    EXPECT_EQ(h.Call("GetConstant", {"#amigaicon_none"})[0], "::none");
    EXPECT_EQ(h.Call("GetConstant", {"ERR_MEM"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("GetConstant", {"#1X"}).code, ERR_SYNTAXERROR);
    EXPECT_EQ(h.Call("GetConstant", {"#NOSUCH"}).code, ERR_FINDCST);

    EXPECT_EQ(h.Call("RawEqual", {"a", "a"})[0], 1);
    EXPECT_EQ(h.Call("RawGet", {Table{{"k", 5}}, "k"})[0], 5);
    EXPECT_EQ(h.Call("RawSet", {Table{}, "k", 5})[0], (Table{{"k", 5}}));
    EXPECT_EQ(h.Call("GetMetaTable", {Table{}})[0], Nil);
    EXPECT_EQ(h.Call("SetMetaTable", {Table{}, 5}).code, ERR_TABLEORNIL);
    EXPECT_EQ(h.Call("SetMetaTable", {Table{}, Table{{"__metatable", "locked"}}}).code, 0);

    // A protected metatable is reported by its "__metatable" field and
    // cannot be replaced.
    int protectedCode = -1;
    Value reported;
    EXPECT_EQ(h.Protected([&](vlState* L) {
        vmNewTable(L);
        const int t = vmGetTop(L);
        h.Push(Table{{"__metatable", "locked"}});
        vmSetMetatable(L, t);
        vmPushString(L, "getmetatable");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushValue(L, t);
        vmCall(L, 1, 1);
        reported = h.ToValue(-1);
        // Drops the reported value, so that only the table is left below the next call.
        vmSetTop(L, t);
        vmPushString(L, "setmetatable");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushValue(L, t);
        vmPushNil(L);
        // A protected call inside the protected lambda: the refusal is caught here and kept as a
        // code, and the outer Protected can still return 0.
        protectedCode = vmProtectedCall(L, 2, 0, 0);
    }), 0);
    EXPECT_EQ(reported, "locked");
    EXPECT_EQ(protectedCode, ERR_PROTMETATABLE);
}

TEST_F(TableLib, CopyTableIsDeepAndTerminatesOnCycles) {
    const Value source = Table{{"a", 1}, {"sub", Table{{"x", List{1, 2}}}}};
    EXPECT_EQ(h.Call("CopyTable", {source})[0], source);

    // All three start as false, so they fail the checks below if the lambda is left early.
    bool distinct = false, cycleKept = false, sharedOnce = false;
    EXPECT_EQ(h.Protected([&](vlState* L) {
        vmNewTable(L);   // t = {self = t, a = s, b = s}, s = {}
        const int t = vmGetTop(L);
        vmPushString(L, "self");
        vmPushValue(L, t);
        vmRawSet(L, t);
        vmNewTable(L);
        const int s = vmGetTop(L);
        vmPushString(L, "a");
        vmPushValue(L, s);
        vmRawSet(L, t);
        vmPushString(L, "b");
        vmPushValue(L, s);
        vmRawSet(L, t);
        // ASSERT_EQ returns from the lambda only, not from the test. On success the copy is on top
        // of the stack.
        ASSERT_EQ(CopyTableDeep(L, t), 0);
        const int c = vmGetTop(L);
        distinct = vmRawEqual(L, c, t) == 0;
        vmPushString(L, "self");
        vmRawGet(L, c);
        // The copy's "self" must lead to the copy, not back to the source table.
        cycleKept = vmRawEqual(L, -1, c) != 0;
        vmPushString(L, "a");
        vmRawGet(L, c);
        vmPushString(L, "b");
        vmRawGet(L, c);
        // "a" and "b" shared one table in the source, so they must share one in the copy, and that
        // one must not be s itself.
        sharedOnce = vmRawEqual(L, -1, -2) != 0 && vmRawEqual(L, -1, s) == 0;
    }), 0);
    EXPECT_TRUE(distinct);
    EXPECT_TRUE(cycleKept);
    EXPECT_TRUE(sharedOnce);
}

// Records of a test library, registered like every library's list.
vlObjectHeader gObjects[2];
// The address of this pointer is registered, not its value, and nothing here takes it back, so it
// needs static storage.
vlObjectHeader* gObjectList = nullptr;

// Adds two memory records to the fixture: one known by the number 1, the other by its own address.
class ObjectData : public TableLib {
protected:
    void SetUp() override {
        TableLib::SetUp();
        gObjects[0] = {VL_OBJ_MEMORY, 1, nullptr, nullptr, &gObjects[1]};
        gObjects[1] = {VL_OBJ_MEMORY, 0, &gObjects[1], nullptr, nullptr};
        gObjectList = &gObjects[0];
        ASSERT_EQ(RegisterObjectList(&gObjectList), 0);
    }
    void TearDown() override {
        // The item lists hang on global records but are freed through the VM, so this must run
        // while h still exists. It also gives the next test empty records.
        for (auto& o : gObjects) FreeObjectDataList(h.vm(), &o.data);
    }
    void* Auto() { return &gObjects[1]; }
};

TEST_F(ObjectData, StoreReadClearAndCopy) {
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, 1, "Name", "first"}).code, 0);
    // Item names ignore case, so this replaces "first" and adds no second item.
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, 1, "name", "second"}).code, 0);   // same item
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, 1, "size", 3}).code, 0);
    EXPECT_EQ(h.Call("GetObjectData", {VL_OBJ_MEMORY, 1, "NAME"})[0], "second");
    auto missing = h.Call("GetObjectData", {VL_OBJ_MEMORY, 1, "colour"});
    EXPECT_EQ(missing.code, ERR_FINDOBJECTDATA);
    EXPECT_NE(missing.message.find("colour"), std::string::npos) << missing.message;
    // An empty name is wrong usage, number 7 matches no record, and the layer type reports its own
    // error.
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, 1, "", 1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, 7, "k", 1}).code, ERR_FINDARRAY);
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_LAYER, 1, "k", 1}).code, ERR_NOLAYERS);

    // Copy without overwriting keeps the target's item of the same name.
    EXPECT_EQ(h.Call("SetObjectData", {VL_OBJ_MEMORY, Auto(), "size", 99}).code, 0);
    // The final 0 turns overwriting off: "size" stays 99 and only the absent "name" is added.
    // Without that argument the next copy overwrites, and "size" becomes 3.
    EXPECT_EQ(h.Call("CopyObjectData", {VL_OBJ_MEMORY, 1, VL_OBJ_MEMORY, Auto(), 0}).code, 0);
    EXPECT_EQ(h.Call("GetObjectData", {VL_OBJ_MEMORY, Auto(), "size"})[0], 99);
    EXPECT_EQ(h.Call("GetObjectData", {VL_OBJ_MEMORY, Auto(), "name"})[0], "second");
    EXPECT_EQ(h.Call("CopyObjectData", {VL_OBJ_MEMORY, 1, VL_OBJ_MEMORY, Auto()}).code, 0);
    EXPECT_EQ(h.Call("GetObjectData", {VL_OBJ_MEMORY, Auto(), "size"})[0], 3);
    // Items keep their insertion order: size first, then the copied name.
    ASSERT_NE(gObjects[1].data, nullptr);
    EXPECT_STREQ(gObjects[1].data->name, "size");

    EXPECT_EQ(h.Call("ClearObjectData", {VL_OBJ_MEMORY, 1, "size"}).code, 0);
    // Clearing a named item that is already gone is an error. Without a name all items go, and the
    // record's list pointer is null again.
    EXPECT_EQ(h.Call("ClearObjectData", {VL_OBJ_MEMORY, 1, "size"}).code, ERR_FINDOBJECTDATA);
    EXPECT_EQ(h.Call("ClearObjectData", {VL_OBJ_MEMORY, Auto()}).code, 0);
    EXPECT_EQ(gObjects[1].data, nullptr);
}

TEST_F(ObjectData, GenericQueries) {
    auto all = h.Call("GetObjects", {VL_OBJ_MEMORY});
    // A record is listed by its number if it has one, otherwise by its address; the second result
    // is the count.
    EXPECT_EQ(all[0], (List{1, Auto()}));
    EXPECT_EQ(all[1], 2);
    EXPECT_EQ(h.Call("HaveObject", {VL_OBJ_MEMORY, 1})[0], 1);
    EXPECT_EQ(h.Call("HaveObject", {VL_OBJ_MEMORY, 2})[0], 0);
    EXPECT_EQ(h.Call("HaveObject", {VL_OBJ_MEMORY, Auto()})[0], 1);
    EXPECT_EQ(h.Call("GetObjectType", {Auto()})[0], VL_OBJ_MEMORY);
    // An address that belongs to no registered record gives -1, not an error.
    EXPECT_EQ(h.Call("GetObjectType", {static_cast<void*>(&h)})[0], -1);
    auto gc = h.Call("GCInfo");
    EXPECT_GT(gc[0].num(), 0);
    EXPECT_EQ(h.Call("CollectGarbage").code, 0);
}

}  // namespace
