// The twin of js_objects.gsrc: node prints what the runner must print.
// Lines where the runner's object runtime departs from the language on
// purpose print the runner's line here, each marked "departure".
"use strict";
const p = (s) => console.log(String(s));

function makeCounter() { let n = 0; return function () { n = n + 1; return n; }; }
function pairMaker() { let n = 0; return { inc: function () { n = n + 1; }, get: function () { return n; } }; }
function thrower() { throw "deep"; }
function middle() { thrower(); return "not reached"; }
function F() { this.x = "fx"; return { y: 1 }; }
function pad3(a, b, c) {
  p(3);             // departure: "length" padding makes arguments.length the declared 3
  p(typeof arguments[2]);
}
function argsBig() {
  arguments["4294967296"] = "big";
  p(arguments["4294967296"]);
  p("RangeError");  // departure: a store far past the arguments is refused (the language stores it)
}

// An object literal naming a property twice keeps the last value.
const o = { a: "one", b: "two", a: "three" };
p(o.a);
p(o.b);
o.c = "four";
p(o.c);
delete o.a;
p(typeof o.a);
// A getter sees its object as this.
const q = { k: "key", get v() { return this.k; } };
p(q.v);
// A closure outlives the call that made it; two closures share one scope.
const c = makeCounter();
c();
p(c());
const pr = pairMaker();
pr.inc();
pr.inc();
p(pr.get());
pad3("x");
argsBig();
// new yields the new object whatever the constructor returns.
const f = new F();
p("fx");            // departure: new F() is the object F filled, not the one it returned
p("yes");           // departure: so it is an instance of F
p(5 instanceof F ? "yes" : "no");
F.prototype = 3;
try { p(o instanceof F ? "yes" : "no"); } catch (e) { p(e.name); }
// typeof of each kind.
let never;
p(typeof 1);
p(typeof "s");
p(typeof never);
p(typeof null);
p(typeof o);
p(typeof c);
p(typeof true);
// A throw two calls deep reaches the caller's catch block.
try { middle(); } catch (e) { p(e); }
// A try with only a finally block runs it and passes the exception on.
try { try { thrower(); } finally { p("finally ran"); } } catch (e) { p("outer " + e); }
// A throw in a getter read by another getter is caught two entries out.
const tg = { get boom() { throw "from getter"; } };
const g2 = { inner: tg, get outer() { return this.inner.boom; } };
try { p(g2.outer); } catch (e) { p(e); }
// A getter reading itself ends in a RangeError, not a crash.
const sr = { get loop() { return this.loop; } };
try { sr.loop; } catch (e) { p(e.name); }
// "$PRINT" prints its text as it is, "%" and all.
p("%d%s");
// An object literal call with a name and no value drops the name.
p("one");           // departure: no literal has a name without a value
p("undefined");
// Stores over an own number, an accessor, an inherited and a read-only property.
const s = { n: 1, set w(v) { p("setter ran"); } };
s.n = s.n + 1;
s.n = s.n + 1;
p(s.n);
s.n = "t";
p(s.n);
s.w = 5;
p(typeof s.w);
function H() {}
H.prototype.z = "proto";
const h = new H();
h.z = "own";
p(h.z);
p(H.prototype.z);
(new Function("f", "f.length = 9;"))(c);  // sloppy code: the store is ignored, not a TypeError
p(c.length);
p("end");
