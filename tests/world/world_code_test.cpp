// Events and the variable_* built-ins driven by game code on real
// instances: events found up the parent chain, the collision parent rule,
// event_perform and event_inherited, the nesting limit, and variables read,
// written, tested and listed by name.
#include <gtest/gtest.h>

#include <string>

#include "game_code_fixture.h"
#include "vm/globals.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"
#include "vm/world_interface.h"
#include "world/event.h"
#include "world/instance.h"

namespace {

using WorldCodeTest = GameCodeFixture;

// show_debug_message of a text.
std::string say(const std::string& text) {
  // Arguments travel as variables, hence conv.s.v. The call leaves a result on the stack, which
  // popz.v drops so that snippets can follow one another.
  return " push.s \"" + text + "\"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n";
}

// Objects are numbered in the order written: obj_base 0, obj_mid 1, obj_leaf 2, obj_deep 3. The
// names between percent signs are filled in by eventGame. Arguments are pushed last first, so the
// code entry performs event type 7, number 11. The event of obj_deep adds 1 to nest and calls
// itself through event_user(0) while nest is below nest_limit.
const char* const kEventGame = R"(
[object obj_base]
event create 0 {
)" "%BASE_CREATE%" R"(}
event other 11 {
)" "%BASE_USER1%" R"(}
event collision obj_base {
)" "%BASE_HIT%" R"(}
[object obj_mid]
parent obj_base
event create 0 {
)" "%MID_CREATE%" R"(    call.i event_inherited 0
    popz.v
}
[object obj_leaf]
parent obj_mid
[object obj_deep]
event other 10 {
    push.v global.nest
    push.d 1
    add.d.v
    pop.v.v global.nest
    push.v global.nest
    push.v global.nest_limit
    set.v.v lt
    bf done
    push.d 0
    conv.d.v
    call.i event_user 1
    popz.v
done:
}
[code perform]
    push.d 11
    conv.d.v
    push.d 7
    conv.d.v
    call.i event_perform 2
    popz.v
)";

std::string eventGame() {
  std::string s = kEventGame;
  // Replaces the first occurrence only. A key missing from the text makes find return npos, and
  // replace then throws std::out_of_range.
  auto replace = [&s](const std::string& key, const std::string& with) { s.replace(s.find(key), key.size(), with); };
  replace("%BASE_CREATE%", say("base create"));
  replace("%BASE_USER1%", say("base user 1"));
  replace("%BASE_HIT%", say("base hits a base"));
  replace("%MID_CREATE%", say("mid create"));
  return s;
}

void setGlobal(const char* name, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  Global_Set(Variable_FindByName(name, 0), INT32_MIN, &v);
}

TEST_F(WorldCodeTest, EventsUpTheParentChainInheritedAndPerformed) {
  LoadGame(eventGame());
  CInstance* leaf = Spawn(2);
  CInstance* other = Spawn(2);
  // obj_leaf has no create event: obj_mid's runs, and its event_inherited
  // runs obj_base's.
  Instance_PerformEvent(leaf, leaf, EVENT_CREATE, 0);
  // The order shows that the child's text runs before event_inherited goes on to the parent.
  EXPECT_EQ(output.lines, "mid create\nbase create\n");
  output.lines.clear();
  // Collision of a leaf with a leaf: no event names obj_leaf, so the other
  // object's parents are tried, and obj_base's collision with obj_base runs.
  Instance_PerformEvent(leaf, other, EVENT_COLLISION, 2);
  EXPECT_EQ(output.lines, "base hits a base\n");
  output.lines.clear();
  // event_perform(other, 11) from code: user event 1 of obj_base.
  RunCode(5, leaf);
  EXPECT_EQ(output.lines, "base user 1\n");
}

TEST_F(WorldCodeTest, NestingThirtyTwoRunsAndThirtyThreeIsFatal) {
  LoadGame(eventGame());
  CInstance* deep = Spawn(3);
  // With limit 32 the event stops by itself, as 32 is not below 32. With limit 33 it asks for one
  // more level, and that request must fail.
  for (int limit : {32, 33}) {
    SCOPED_TRACE(limit);
    output.lines.clear();
    // Both passes share the error state and the globals, so the fatal flag and the counter are
    // reset before each run.
    Error_ClearFatalShown();
    setGlobal("nest", 0);
    setGlobal("nest_limit", limit);
    Instance_PerformEvent(deep, deep, EVENT_OTHER, 10);
    const bool failed =
        output.lines.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting") !=
        std::string::npos;
    // Checked in both directions: the message must appear at 33 and must not appear at 32.
    EXPECT_EQ(failed, limit == 33) << output.lines;
    RValue nest;
    RValue_InitUnset(&nest);
    ASSERT_TRUE(Global_Get(Variable_FindByName("nest", 0), INT32_MIN, &nest));
    EXPECT_EQ(Number(nest), 32);  // the 33rd event is refused before its code runs
  }
}

TEST_F(WorldCodeTest, VariablesByName) {
  // The results go into globals so that the C++ side can read them after the run. Arguments are
  // pushed last first: to set x, the code pushes 9, then the name, then the instance id.
  LoadGame(R"(
[variables]
builtin x
[object obj_a]
[code c]
    push.s "hello"
    conv.s.v
    push.s "greeting"
    conv.s.v
    call.i variable_global_set 2
    popz.v
    push.s "greeting"
    conv.s.v
    call.i variable_global_exists 1
    pop.v.v global.exists_after
    push.s "never_used"
    conv.s.v
    call.i variable_global_exists 1
    pop.v.v global.exists_never
    push.s "never_used"
    conv.s.v
    call.i variable_global_get 1
    pop.v.v global.get_never
    push.s "greeting"
    conv.s.v
    call.i variable_global_get 1
    pop.v.v global.get_greeting
    push.s "x"
    conv.s.v
    call.i variable_global_get 1
    pop.v.v global.get_x
    push.d 9
    conv.d.v
    push.s "x"
    conv.s.v
    push.d 100002
    conv.d.v
    call.i variable_instance_set 3
    popz.v
    push.d 5
    conv.d.v
    push.s "score"
    conv.s.v
    push.d 100002
    conv.d.v
    call.i variable_instance_set 3
    popz.v
    push.s "score"
    conv.s.v
    push.d 100002
    conv.d.v
    call.i variable_instance_get 2
    pop.v.v global.score_of_2
    push.s "x"
    conv.s.v
    push.d -1
    conv.d.v
    call.i variable_instance_get 2
    pop.v.v global.x_of_self
    push.s "x"
    conv.s.v
    push.d -1
    conv.d.v
    call.i variable_instance_exists 2
    pop.v.v global.self_has_x
    push.s "score"
    conv.s.v
    push.d 0
    conv.d.v
    call.i variable_instance_exists 2
    pop.v.v global.object_has_score
    push.s "nothing"
    conv.s.v
    push.d -3
    conv.d.v
    call.i variable_instance_exists 2
    pop.v.v global.all_have_nothing
    push.d 100002
    conv.d.v
    call.i variable_instance_get_names 1
    pop.v.v global.names_of_2
    push.d 123456
    conv.d.v
    call.i variable_instance_get_names 1
    pop.v.v global.names_of_none
)");
  CInstance* self = Spawn(0);
  // The code names this instance by its id, 100002, so it must be the second one spawned.
  CInstance* second = Spawn(0);
  RunCode(0, self);
  // Reading names that were never set, and asking about an instance that does not exist, must not
  // print an error.
  EXPECT_EQ(output.lines, "");
  // The value is returned with whatever string or array it holds, so the caller frees it with
  // RValue_Free.
  auto global = [](const char* name) {
    RValue v;
    RValue_InitUnset(&v);
    EXPECT_TRUE(Global_Get(Variable_FindByName(name, 0), INT32_MIN, &v)) << name;
    return v;
  };
  struct Expect {
    const char* name;
    uint32_t kind;
    double number;
  };
  // x belongs to instances, so reading it as a global gives undefined. For -1 the two calls
  // differ: reading x gives undefined while the existence test is true. Object 0 has score because
  // one of its instances, the second, was given it.
  const Expect expects[] = {
      {"exists_after", VALUE_BOOL, 1},     {"exists_never", VALUE_BOOL, 0},
      {"get_never", VALUE_UNDEFINED, 0},   {"get_x", VALUE_UNDEFINED, 0},
      {"score_of_2", VALUE_REAL, 5},       {"x_of_self", VALUE_UNDEFINED, 0},
      {"self_has_x", VALUE_BOOL, 1},       {"object_has_score", VALUE_BOOL, 1},
      {"all_have_nothing", VALUE_BOOL, 0},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    RValue v = global(e.name);
    EXPECT_EQ(RValue_Kind(&v), e.kind);
    // An undefined value has no number to compare, so its kind alone is checked.
    if (e.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(v.val, e.number);
    }
    RValue_Free(&v);
  }
  RValue greeting = global("get_greeting");
  ASSERT_EQ(RValue_Kind(&greeting), VALUE_STRING);
  EXPECT_STREQ(RValue_GetText(&greeting), "hello");
  RValue_Free(&greeting);
  EXPECT_EQ(second->i_x, 9);  // a built-in name runs the row's setter
  // The set call named one instance, so the other instance of the same object keeps its x.
  EXPECT_EQ(self->i_x, 0);
  // The names of the instance's own variables: "score" only (x is a row).
  RValue names = global("names_of_2");
  ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
  // These assertions guard the element access below, which would otherwise read past an empty
  // array.
  ASSERT_EQ(names.pRefArray->m_rowCount, 1);
  ASSERT_EQ(names.pRefArray->m_rows[0].length, 1);
  EXPECT_STREQ(RValue_GetText(&names.pRefArray->m_rows[0].elements[0]), "score");
  RValue_Free(&names);
  RValue none = global("names_of_none");
  ASSERT_EQ(RValue_Kind(&none), VALUE_ARRAY);
  // Either form of an empty array is accepted. The row count is tested first so that row 0 is not
  // read when there are no rows.
  EXPECT_TRUE(none.pRefArray->m_rowCount == 0 || none.pRefArray->m_rows[0].length == 0);
  RValue_Free(&none);
}

}  // namespace
