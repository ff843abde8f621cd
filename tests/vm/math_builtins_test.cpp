/*
 * Calls the math built-ins by their registered names and compares the answers with a Python model,
 * with fixed numbers, or with the random generator's own draws. The registration test walks the
 * function table by index, so it depends on row order as well as content. The other tests mostly
 * go through Call, which hands back a whole value, or CallNum, which hands back a double. Error
 * cases are judged by the text collected in console, and tests that reuse it must clear it first.
 * Math_Epsilon and the random seed are shared state: the fixture restores the first, and tests
 * that need known draws set the second.
 */
#include "vm/math_builtins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "vm/function_table.h"
#include "vm/math_builtins_families.h"
#include "vm/math_epsilon.h"
#include "math_builtins_test_support.h"
#include "../support/oracle.h"

namespace {

// Saves the global Math_Epsilon around each test, because the Epsilon test changes it through
// math_set_epsilon and its last row would otherwise leave 0.5 behind.
class MathBuiltinsTest : public MathBuiltinsFixture {
 protected:
  void SetUp() override {
    MathBuiltinsFixture::SetUp();
    m_savedEpsilon = Math_Epsilon;
  }
  void TearDown() override {
    // Restored before the base class tears down, the reverse of the order in SetUp.
    Math_Epsilon = m_savedEpsilon;
    MathBuiltinsFixture::TearDown();
  }
  double m_savedEpsilon = 0;
};

// Same bits, so a negative zero differs from a positive one.
void ExpectSameDouble(double got, double want, const std::string& what) {
  // NaN compares unequal even to itself, so it needs its own check. The early return also leaves
  // the sign of a NaN unchecked.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    return;
  }
  EXPECT_EQ(got, want) << what;
  EXPECT_EQ(std::signbit(got), std::signbit(want)) << what << " sign of " << got;
}

TEST_F(MathBuiltinsTest, RegistersEveryRowInOrder) {
  // One string in the form "name count", with rows joined by commas. The adjacent literals merge
  // into one, so the comma that ends each piece has to stay. A count of -1 stands on rows such as
  // max, which later tests call with none, two and three arguments. Adding, moving or renaming a
  // built-in means editing this text and the total below.
  const char* expected =
      "is_bool 1,is_real 1,is_string 1,is_array 1,is_undefined 1,is_int32 1,is_int64 1,is_ptr 1,is_vec3 1,"
      "is_vec4 1,is_matrix 1,typeof 1,array_length_1d 1,array_length_2d 2,array_height_2d 1,array_get 2,"
      "array_set 3,array_set_pre 3,array_set_post 3,array_get_2D 2,array_set_2D 3,array_set_2D_pre 3,"
      "array_set_2D_post 3,array_equals 2,array_create -1,array_copy 5,random 1,random_range 2,irandom 1,"
      "irandom_range 2,random_use_old_version 1,random_set_seed 1,random_get_seed 0,randomize 0,randomise 0,"
      "abs 1,round 1,floor 1,ceil 1,sign 1,frac 1,sqrt 1,sqr 1,exp 1,ln 1,log2 1,log10 1,sin 1,cos 1,tan 1,"
      "arcsin 1,arccos 1,arctan 1,arctan2 2,dsin 1,dcos 1,dtan 1,darcsin 1,darccos 1,darctan 1,darctan2 2,"
      "degtorad 1,radtodeg 1,power 2,logn 2,min -1,max -1,min3 3,max3 3,mean -1,median -1,choose -1,clamp 3,"
      "lerp 3,real 1,bool 1,string 1,int64 1,ptr 1,string_format 3,chr 1,ansi_char 1,ord 1,string_length 1,"
      "string_pos 2,string_copy 3,string_char_at 2,string_ord_at 2,string_byte_length 1,string_byte_at 2,"
      "string_set_byte_at 3,string_delete 3,string_insert 3,string_lower 1,string_upper 1,string_repeat 2,"
      "string_letters 1,string_digits 1,string_lettersdigits 1,string_replace 3,string_replace_all 3,"
      "string_count 2,string_hash_to_newline 1,point_distance 4,point_direction 4,lengthdir_x 2,lengthdir_y 2,"
      "point_distance_3d 6,dot_product 4,dot_product_normalised 4,dot_product_normalized 4,dot_product_3d 6,"
      "dot_product_3d_normalised 6,dot_product_3d_normalized 6,math_set_epsilon 1,math_get_epsilon 0,"
      "angle_difference 1";
  std::string registered;
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name;
    BuiltinFunction handler;
    int count;
    Function_GetInfo(i, &name, &handler, &count);
    if (i) registered += ",";
    registered += std::string(name) + " " + std::to_string(count);
  }
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(Function_Count(), 117);
  // The aliases share one handler.
  auto handlerOf = [](const char* name) {
    int id;
    Function_Find(name, &id);
    const char* n;
    BuiltinFunction h;
    int c;
    Function_GetInfo(id, &n, &h, &c);
    return h;
  };
  EXPECT_EQ(handlerOf("randomize"), handlerOf("randomise"));
  EXPECT_EQ(handlerOf("max"), handlerOf("max3"));
  EXPECT_EQ(handlerOf("dot_product_3d_normalised"), handlerOf("dot_product_3d_normalized"));
}

// The single-precision steps, emulated in python3 with struct's float32
// rounding, against the built-ins on the same inputs.
const char* kPythonSingle = R"PY(
import math, struct
def f(x): return struct.unpack('f', struct.pack('f', x))[0]
PI = f(3.1415927)
def snap(r): return 0.0 if abs(r) < f(1e-05) else r
def trig(fn, x): return snap(f(fn(f(x))))
def rad(a): return f(f(f(a) * PI) / 180.0)
def deg(r): return f(f(r * 180.0) / PI)
def pdist(x1, y1, x2, y2):
    dx = f(f(x2) - f(x1)); dy = f(f(y2) - f(y1))
    return f(math.sqrt(f(f(dx * dx) + f(dy * dy))))
def pdist3(x1, y1, z1, x2, y2, z2):
    dx = f(f(x2) - f(x1)); dy = f(f(y2) - f(y1)); dz = f(f(z2) - f(z1))
    return f(math.sqrt(f(f(f(dx * dx) + f(dy * dy)) + f(dz * dz))))
def pdir(x1, y1, x2, y2):
    dx = f(f(x2) - f(x1)); dy = f(f(y2) - f(y1))
    if dx == 0: return 270.0 if dy > 0 else (90.0 if dy < 0 else 0.0)
    a = deg(f(math.atan2(dy, dx)))
    return -a if a <= 0 else f(360.0 - a)
def near(r):
    frac, whole = math.modf(r)
    return whole if abs(f(frac)) < f(1e-4) else r
def ldx(l, d): return near(f(f(l) * f(math.cos(rad(d)))))
def ldy(l, d): return near(-f(f(l) * f(math.sin(rad(d)))))
def adiff(a, b):
    d = f(f(a) - f(b)); m = f(math.fmod(d, 360.0)); r = f(math.fmod(f(m + 540.0), 360.0))
    return f(r - 180.0)
def dotn(x1, y1, x2, y2):
    x1, y1, x2, y2 = f(x1), f(y1), f(x2), f(y2)
    dot = f(f(x1 * x2) + f(y1 * y2))
    l2 = f(math.sqrt(f(f(x2 * x2) + f(y2 * y2)))); l1 = f(math.sqrt(f(f(x1 * x1) + f(y1 * y1))))
    return f(dot / f(l2 * l1))
def rnd(x):
    if math.isnan(x) or math.isinf(x): return 0
    r = round(x)
    return r if -2**31 <= r < 2**31 else 0
)PY";

// One comparison: the built-in's name, its arguments, and a Python expression that computes the
// expected answer. The arguments are written out twice, once for each side, and must be kept equal
// by hand.
struct PyCase {
  const char* builtin;
  std::vector<double> args;
  std::string python;
};

// Builds one script from the helpers and a print line per case, runs it once, then reads the
// answers back in the same order. Matching is by position only, so each expression has to print
// exactly one line.
TEST_F(MathBuiltinsTest, SinglePrecisionAndRoundingMatchPython) {
  REQUIRE_PROGRAM("python3", "python3");
  // For angle_difference(10, 350) the model takes -340, adds 540 to get 200, and subtracts 180 to
  // give 20. For (180, 0) it reaches 720, which wraps to 0 and gives -180, so the result range
  // includes -180 but not 180. Python's round sends halves to the even neighbour, so 2.5 gives 2
  // and 3.5 gives 4. It also returns an integer, so -0.5 must come back as positive zero.
  std::vector<PyCase> cases = {
      {"sin", {3.141592653589793}, "trig(math.sin, 3.141592653589793)"},
      {"sin", {0.5}, "trig(math.sin, 0.5)"},
      {"cos", {1.0e-3}, "trig(math.cos, 1.0e-3)"},
      {"tan", {-1.2}, "trig(math.tan, -1.2)"},
      {"arcsin", {1.0}, "trig(math.asin, 1.0)"},
      {"arccos", {0.3}, "trig(math.acos, 0.3)"},
      {"arctan", {7.5}, "trig(math.atan, 7.5)"},
      {"arctan2", {-2.0, -3.0}, "snap(f(math.atan2(f(-2.0), f(-3.0))))"},
      {"dsin", {180.0}, "trig(math.sin, rad(180.0))"},
      {"dsin", {33.3}, "trig(math.sin, rad(33.3))"},
      {"dcos", {90.0}, "trig(math.cos, rad(90.0))"},
      {"dtan", {45.0}, "trig(math.tan, rad(45.0))"},
      {"darcsin", {0.5}, "snap(deg(trig(math.asin, 0.5)))"},
      {"darccos", {-1.0}, "snap(deg(trig(math.acos, -1.0)))"},
      {"darctan", {1.0}, "snap(deg(trig(math.atan, 1.0)))"},
      {"darctan2", {1.0, -1.0}, "snap(deg(snap(f(math.atan2(1.0, -1.0)))))"},
      {"point_distance", {1.1, 2.2, 4.4, -3.3}, "pdist(1.1, 2.2, 4.4, -3.3)"},
      {"point_distance_3d", {1, 2, 3, 4.5, 6.25, -7}, "pdist3(1, 2, 3, 4.5, 6.25, -7)"},
      {"point_direction", {0, 0, 0, 10}, "pdir(0, 0, 0, 10)"},
      {"point_direction", {0, 0, 0, -10}, "pdir(0, 0, 0, -10)"},
      {"point_direction", {0, 0, 10, 0}, "pdir(0, 0, 10, 0)"},
      {"point_direction", {0, 0, -10, 0}, "pdir(0, 0, -10, 0)"},
      {"point_direction", {0, 0, 10, -10}, "pdir(0, 0, 10, -10)"},
      {"point_direction", {3.5, 1, -2, 7.25}, "pdir(3.5, 1, -2, 7.25)"},
      {"lengthdir_x", {10, 90}, "ldx(10, 90)"},
      {"lengthdir_y", {10, 90}, "ldy(10, 90)"},
      {"lengthdir_x", {7.3, 200}, "ldx(7.3, 200)"},
      {"lengthdir_y", {100, 30}, "ldy(100, 30)"},
      {"angle_difference", {10, 350}, "adiff(10, 350)"},
      {"angle_difference", {350, 10}, "adiff(350, 10)"},
      {"angle_difference", {180, 0}, "adiff(180, 0)"},
      {"angle_difference", {-725.5, 33.25}, "adiff(-725.5, 33.25)"},
      {"dot_product_normalised", {1, 2, 3, 4}, "dotn(1, 2, 3, 4)"},
      {"dot_product_normalized", {-0.3, 5, 2.2, 0.1}, "dotn(-0.3, 5, 2.2, 0.1)"},
      {"round", {2.5}, "rnd(2.5)"},
      {"round", {3.5}, "rnd(3.5)"},
      {"round", {-2.5}, "rnd(-2.5)"},
      {"round", {-0.5}, "rnd(-0.5)"},
      {"round", {1.4999}, "rnd(1.4999)"},
      {"round", {3000000000.0}, "rnd(3000000000.0)"},
      {"round", {2147483647.5}, "rnd(2147483647.5)"},
      {"round", {-2147483648.4}, "rnd(-2147483648.4)"},
      {"round", {NAN}, "rnd(float('nan'))"},
      {"frac", {-1.25}, "math.fmod(-1.25, 1.0)"},
      {"degtorad", {45.0}, "45.0 * 3.1415927410125732 / 180"},
      {"radtodeg", {2.0}, "2.0 * 180 / 3.1415927410125732"},
      {"log2", {10.0}, "math.log(10.0) / math.log(2.0)"},
      {"logn", {3.0, 81.0}, "math.log(81.0) / math.log(3.0)"},
      {"power", {2.0, 0.5}, "math.pow(2.0, 0.5)"},
      {"dot_product", {1.5, 2, -3, 4}, "1.5 * -3 + 2 * 4"},
      {"lerp", {2, 10, 0.25}, "0.25 * (10 - 2) + 2"},
  };
  std::string script = kPythonSingle;
  // repr prints enough digits for strtod to recover the identical double, so the comparison can be
  // exact and needs no tolerance.
  for (const PyCase& c : cases) script += "print(repr(float(" + c.python + ")))\n";
  std::istringstream out(RunPythonScript(script, "math_builtins_reference.py"));
  for (const PyCase& c : cases) {
    std::string line;
    // Stops at the first missing line, since a script that ended early has no answers for the
    // remaining cases either.
    ASSERT_TRUE(std::getline(out, line)) << "python3 gave no line for " << c.python;
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Num(a));
    ExpectSameDouble(CallNum(c.builtin, args), std::strtod(line.c_str(), nullptr), c.python);
  }
}

TEST_F(MathBuiltinsTest, PartExamples) {
  // The degree functions land exactly where a game expects them.
  EXPECT_EQ(CallNum("arcsin", {Num(1)}), 1.5707963705062866);
  EXPECT_EQ(CallNum("darccos", {Num(-1)}), 180.0);
  EXPECT_EQ(CallNum("dsin", {Num(180)}), 0.0);
  // The single-precision cosine of 90 degrees is about -4.4e-8, not zero. It lies under the 1e-05
  // threshold that the Python model also uses, so it snaps to exactly 0.
  EXPECT_EQ(CallNum("dcos", {Num(90)}), 0.0);
  // Y grows downwards: the step (10, -10) points up and to the right, atan2 gives -45 degrees, and
  // negating that gives 45.
  EXPECT_EQ(CallNum("point_direction", {Num(0), Num(0), Num(10), Num(-10)}), 45.0);
  EXPECT_EQ(CallNum("lengthdir_y", {Num(10), Num(90)}), -10.0);
  // Ten times the tiny negative cosine is close enough to a whole number to be replaced by its
  // whole part, which is negative zero. EXPECT_EQ with 0.0 would not notice the sign.
  EXPECT_TRUE(std::signbit(CallNum("lengthdir_x", {Num(10), Num(90)})));
  EXPECT_EQ(CallNum("angle_difference", {Num(180), Num(0)}), -180.0);
  // Rounding gives 2147483648, one above the largest 32-bit signed integer, and such results
  // become 0.
  EXPECT_EQ(CallNum("round", {Num(2147483647.5)}), 0.0);
  EXPECT_EQ(Math_DegToRad(180.0), CallNum("degtorad", {Num(180.0)}));

  struct Sign {
    double x, sign;
  } signs[] = {{-0.0, 0}, {NAN, -1}, {-3, -1}, {0.1, 1}, {INFINITY, 1}};
  // EXPECT_EQ treats both zeros as equal, so the -0.0 row fixes the value of the answer but not
  // its sign.
  for (const Sign& s : signs) EXPECT_EQ(CallNum("sign", {Num(s.x)}), s.sign) << s.x;

  // With the bounds reversed the order of the two steps shows: 5 is raised to 10 and then lowered
  // to 0. Applying the upper bound first would end at 10.
  EXPECT_EQ(CallNum("clamp", {Num(5), Num(10), Num(0)}), 0.0);
  EXPECT_EQ(CallNum("clamp", {Num(-5), Num(0), Num(10)}), 0.0);
  EXPECT_TRUE(std::isnan(CallNum("clamp", {Num(NAN), Num(0), Num(10)})));
  EXPECT_EQ(CallNum("abs", {Num(-0.0)}), 0.0);
  EXPECT_FALSE(std::signbit(CallNum("abs", {Num(-0.0)})));
  EXPECT_EQ(CallNum("ln", {Num(0)}), -INFINITY);
  EXPECT_EQ(CallNum("sqr", {Num(-3)}), 9.0);
  EXPECT_EQ(CallNum("floor", {Num(-1.5)}), -2.0);
  EXPECT_EQ(CallNum("ceil", {Num(-1.5)}), -1.0);
  // None of the calls above may print anything, not even the logarithm of zero or the clamp of
  // NaN.
  EXPECT_TRUE(console.text.empty()) << console.text;
}

TEST_F(MathBuiltinsTest, DomainErrorsReportAndGiveZero) {
  // The darcsin and darccos rows expect the messages of arcsin and arccos, without the leading d.
  struct Case {
    const char* builtin;
    double x;
    const char* message;
  } cases[] = {
      {"sqrt", -1, "Cannot apply sqrt to negative number."},
      {"sqrt", NAN, "Cannot apply sqrt to negative number."},
      {"arcsin", 1.5, "Error in function arcsin()."},
      {"arcsin", 1.0000001, "Error in function arcsin()."},  // rounds above 1 as a single
      {"arccos", -1.01, "Error in function arccos()."},
      {"darcsin", 2, "Error in function arcsin()."},
      {"darccos", NAN, "Error in function arccos()."},
  };
  for (const Case& c : cases) {
    // Cleared for each row, because text left by an earlier row could satisfy the search below.
    console.text.clear();
    Error_ClearFatalShown();
    EXPECT_EQ(CallNum(c.builtin, {Num(c.x)}), 0.0) << c.builtin;
    EXPECT_NE(console.text.find(c.message), std::string::npos) << c.builtin << ": " << console.text;
    // The error has to be reported without any exit code being recorded.
    EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
  }
  EXPECT_EQ(CallNum("sqrt", {Num(2.25)}), 1.5);
}

TEST_F(MathBuiltinsTest, AggregatesKeepTheChosenArgument) {
  // The string "5" wins by its numeric value and is returned as the text it was. The caller then
  // has to release it.
  RValue r = Call("max", {Num(1), Str("5"), Num(3)});
  EXPECT_EQ(TextOf(r), "5");
  RValue_Release(&r);
  RValue i32 = OfKind(VALUE_INT32);
  i32.v32 = 2;
  // Both arguments equal 2, so only the kind of the result tells which one was kept.
  r = Call("max", {i32, Num(2.0)});
  EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_INT32));  // ties keep the earlier argument
  r = Call("min", {Num(4), Num(-1), Num(-1), Num(7)});
  EXPECT_EQ(r.val, -1.0);
  EXPECT_EQ(CallNum("max", {}), 0.0);
  EXPECT_EQ(CallNum("min3", {Num(3), Num(1), Num(2)}), 1.0);
  EXPECT_EQ(CallNum("mean", {}), 0.0);
  EXPECT_EQ(CallNum("mean", {Num(1), Num(2), Num(6)}), 3.0);
  // An even count is not averaged: of the sorted 1, 2, 3, 4 the answer is the element at index 4 /
  // 2 = 2, which is 3.
  EXPECT_EQ(CallNum("median", {Num(1), Num(2), Num(3), Num(4)}), 3.0);
  EXPECT_EQ(CallNum("median", {Num(9), Num(-2), Num(4)}), 4.0);
  EXPECT_EQ(CallNum("median", {}), 0.0);
}

// The comparison of a NaN answers 1 both ways; the sort must stay in bounds
// and still order the numbers around it.
TEST_F(MathBuiltinsTest, MedianSortSurvivesNaN) {
  std::vector<double> values;
  // Indexes 0, 7, 14, 21, 28 and 35 become NaN, which is where the 6 counted below comes from. The
  // remaining values contain repeats.
  for (int i = 0; i < 40; ++i) values.push_back(i % 7 == 0 ? NAN : std::fmod(i * 37.0, 23.0));
  std::vector<double> sorted = values;
  Math_SortNumbers(sorted.data(), static_cast<int>(sorted.size()));
  std::multiset<double> before, after;
  // NaN is kept out because it would break the ordering a multiset relies on. Comparing multisets
  // shows that no number was lost or duplicated, whatever position it ended in.
  for (double v : values) if (!std::isnan(v)) before.insert(v);
  for (double v : sorted) if (!std::isnan(v)) after.insert(v);
  EXPECT_EQ(before, after);
  EXPECT_EQ(std::count_if(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); }), 6);
  std::vector<RValue> args;
  for (double v : values) args.push_back(Num(v));
  CallNum("median", args);  // answers without reading outside the arguments

  // Full ascending order is asserted on this NaN-free list, which includes a repeated 1.
  std::vector<double> plain = {5, 3, 9, 1, 1, 8, 2, 7};
  Math_SortNumbers(plain.data(), static_cast<int>(plain.size()));
  EXPECT_EQ(plain, (std::vector<double>{1, 1, 2, 3, 5, 7, 8, 9}));
}

TEST_F(MathBuiltinsTest, RandomFunctions) {
  Random_Seed(1234);
  uint32_t r1 = Random_Next();
  uint32_t r2 = Random_Next();
  Random_Seed(1234);
  // Random_Int64 uses two draws: the first forms the low 32 bits, and the second, cut to 31 bits,
  // the high part, so the combined value fits a non-negative int64. Reseeding before each call
  // replays the same two draws.
  uint64_t v = (uint64_t{r2 & 0x7FFFFFFFu} << 32) + r1;
  EXPECT_EQ(Random_Int64(1000003), static_cast<int64_t>(v % 1000003));
  Random_Seed(1234);
  // A negative range gives the same magnitude with the sign flipped.
  EXPECT_EQ(Random_Int64(-1000003), -static_cast<int64_t>(v % 1000003));

  std::set<double> seen;
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(CallNum("irandom", {Num(0)}), 0.0);
    // Both ends can be drawn, so the set checked after the loop must hold exactly -3, -2, -1 and
    // 0. Over 400 draws, missing one of them is vanishingly unlikely.
    seen.insert(CallNum("irandom", {Num(-3)}));
    // The bounds are given high to low here and in random_range. The integer form may return
    // either bound, while the real form has to stay below the larger one.
    double r = CallNum("irandom_range", {Num(5), Num(2)});
    EXPECT_TRUE(r >= 2 && r <= 5 && r == std::floor(r)) << r;
    double x = CallNum("random_range", {Num(4), Num(-2)});
    EXPECT_TRUE(x >= -2 && x < 4) << x;
    double y = CallNum("random", {Num(3)});
    EXPECT_TRUE(y >= 0 && y < 3) << y;
  }
  EXPECT_EQ(seen, (std::set<double>{-3, -2, -1, 0}));

  // This seed is above 2147483647, so it comes back unchanged only if it is treated as unsigned.
  CallNum("random_set_seed", {Num(4000000000.0)});
  EXPECT_EQ(CallNum("random_get_seed", {}), 4000000000.0);
  // randomize returns the seed it has just set, which random_get_seed must then report.
  double seed = CallNum("randomize", {});
  EXPECT_EQ(CallNum("random_get_seed", {}), seed);

  RValue c = Call("choose", {Str("a"), Str("b"), Str("c")});
  std::string picked = TextOf(c);
  EXPECT_TRUE(picked == "a" || picked == "b" || picked == "c") << picked;
  RValue_Release(&c);
  EXPECT_EQ(CallNum("choose", {}), 0.0);
}

TEST_F(MathBuiltinsTest, Epsilon) {
  struct Case {
    double set, after;
  } cases[] = {{0.001, 0.001}, {0, 1e-11}, {1, 1e-11}, {-0.1, 1e-11}, {NAN, 1e-11}, {0.5, 0.5}};
  for (const Case& c : cases) {
    EXPECT_EQ(CallNum("math_set_epsilon", {Num(c.set)}), 0.0);
    EXPECT_EQ(CallNum("math_get_epsilon", {}), c.after) << c.set;
  }
}

// The text "1" would convert to a number, and max accepts such strings, but sin has to report the
// argument's position and type.
TEST_F(MathBuiltinsTest, SinglePrecisionFunctionsRefuseStrings) {
  CallNum("sin", {Str("1")});
  EXPECT_NE(console.text.find("sin argument 1 incorrect type (string) expecting a Number (QBGF)"), std::string::npos)
      << console.text;
}

}  // namespace
