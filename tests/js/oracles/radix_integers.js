// Checks toString(radix) of whole numbers written by the runtime against
// node's own.
//
//     node radix_integers.js FILE
//
// Each line of FILE is "BITS RADIX TEXT", BITS the double's 64 bits in
// hexadecimal. Prints up to 20 lines that differ, then "checked N".
"use strict";
const fs = require("fs");

const buffer = Buffer.alloc(8);
let bad = 0;
let checked = 0;
for (const line of fs.readFileSync(process.argv[2], "latin1").split("\n")) {
  if (line === "") continue;
  const [bits, radix, text] = line.split(" ");
  buffer.write(bits, "hex");
  const x = buffer.readDoubleBE(0);
  const want = x.toString(Number(radix));
  checked++;
  if (text !== want) {
    bad++;
    if (bad <= 20) console.log(`${x} in radix ${radix}: runtime ${text}, node ${want}`);
  }
}
console.log(`checked ${checked}`);
