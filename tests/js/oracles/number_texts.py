#!/usr/bin/env python3
"""Checks number texts written by the runtime against python3's own.

    number_texts.py FILE

Each line of FILE is "BITS KIND DIGITS TEXT": BITS the double's 64 bits in
hexadecimal, KIND one of f, e, g (toFixed, toExponential, toPrecision with
its padding: a "%.*g" text shorter than the precision and without a point
is written again as "%.*f" with the missing count of fraction digits) or r
(toString in the radix DIGITS, a power of two: the digits of the exact
value, the fraction cut after 1,100 digits). python3's printf conversions
are correctly rounded, as the C library's are. Prints up to 20 lines that
differ, then "checked N".
"""
import struct
import sys

DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def double(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def precision(x, p):
    t = "%.*g" % (p, x)
    if p > len(t) and "." not in t:
        t = "%.*f" % (p - len(t), x)
    return t


def radix(x, r):
    """The exact digits of x in radix r: the whole part by integer
    division, the fraction as numerator / 2^k multiplied out digit by digit."""
    sign = "-" if x < 0 else ""
    numerator, denominator = abs(x).as_integer_ratio()
    whole, rest = divmod(numerator, denominator)
    out = ""
    while True:
        whole, d = divmod(whole, r)
        out = DIGITS[d] + out
        if whole == 0:
            break
    if rest:
        out += "."
        for _ in range(1100):
            if rest == 0:
                break
            d, rest = divmod(rest * r, denominator)
            out += DIGITS[d]
    return sign + out


def expected(x, kind, n):
    if kind == "f":
        return "%.*f" % (n, x)
    if kind == "e":
        return "%.*e" % (n, x)
    if kind == "g":
        return precision(x, n)
    return radix(x, n)


def main():
    bad = checked = 0
    last, x = None, 0.0
    with open(sys.argv[1]) as f:
        for line in f:
            bits, kind, n, text = line.split()
            if bits != last:  # the lines of one double come together
                last, x = bits, double(bits)
            if kind == "f":
                want = "%.*f" % (int(n), x)
            elif kind == "e":
                want = "%.*e" % (int(n), x)
            else:
                want = expected(x, kind, int(n))
            checked += 1
            if text != want:
                bad += 1
                if bad <= 20:
                    print("%r (%s) %s %s: runtime %r, python3 %r" % (x, bits, kind, n, text[:200], want[:200]))
    print("checked %d" % checked)


if __name__ == "__main__":
    main()
