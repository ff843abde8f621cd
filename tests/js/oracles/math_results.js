// Checks Math results of the runtime against node's own.
//
//     node math_results.js FILE
//
// Each line of FILE is "NAME X [Y] RESULT", the doubles as 64-bit patterns
// in hexadecimal. abs, ceil, floor, sqrt, min and max must give node's
// double exactly (min and max may differ in the sign of a zero result);
// atan2 the same sign and within one ulp; the others within one ulp (the
// last bits follow the C library). NaN matches any NaN. Prints up to 20
// lines that differ, then "checked N".
"use strict";
const fs = require("fs");

const EXACT = new Set(["abs", "ceil", "floor", "sqrt", "min", "max"]);
const buffer = Buffer.alloc(8);

function double(hex) {
  buffer.write(hex, "hex");
  return buffer.readDoubleBE(0);
}

// The distance in ulps, through the doubles' ordered integer forms.
function ordered(x) {
  buffer.writeDoubleBE(x, 0);
  const bits = buffer.readBigInt64BE(0);
  return bits < 0n ? -(bits & 0x7fffffffffffffffn) : bits;
}

function ulps(a, b) {
  const d = ordered(a) - ordered(b);
  return d < 0n ? -d : d;
}

function agrees(name, got, want) {
  if (Number.isNaN(want) || Number.isNaN(got)) return Number.isNaN(want) && Number.isNaN(got);
  if (EXACT.has(name)) return Object.is(got, want) || ((name === "min" || name === "max") && got === want);
  if (got === want) return Object.is(got, want) || name !== "atan2";
  if (name === "atan2" && Math.sign(got) !== Math.sign(want)) return false;
  return ulps(got, want) <= 1n;
}

let bad = 0;
let checked = 0;
const lines = fs.readFileSync(process.argv[2], "latin1").split("\n");
for (const line of lines) {
  if (line === "") continue;
  const parts = line.split(" ");
  const name = parts[0];
  const args = parts.slice(1, -1).map(double);
  const got = double(parts[parts.length - 1]);
  const want = Math[name](...args);
  checked++;
  if (!agrees(name, got, want)) {
    bad++;
    if (bad <= 20) console.log(`${name}(${args.join(", ")}): runtime ${got}, node ${want}`);
  }
}
console.log(`checked ${checked}`);
