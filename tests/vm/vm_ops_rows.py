#!/usr/bin/env python3
"""Expected results of the value operators on typed entries, computed
independently: ctypes for 32/64-bit wrapping, struct for single precision,
math.fmod for the remainder, printf-style %g, and a regular expression for
the text prefixes conv reads.

One row per line, fields separated by a tab:
  OP  LEFT  RIGHT  ->  RESULT
where an operand or result is TYPE:HEXBITS (d and l 16 hex digits, i, b and f
8), s:"text" for strings, and a result may be ERR:message. OP is the
mnemonic, shr.u being shr with the unsigned flag; conv rows have the source
in RIGHT and LEFT is the target type alone.
"""
import ctypes
import math
import re
import struct
import sys

I32_MIN, I64_MIN = -2**31, -2**63


def bits_d(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def bits_f(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def to_float(x):
    """Nearest single-precision value, infinity past its range."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        # Beyond the largest float, round to nearest gives infinity past
        # the halfway point to 2^128.
        return math.copysign(math.inf, x)


def w32(v):
    return ctypes.c_int32(v).value


def w64(v):
    return ctypes.c_int64(v).value


def trunc64(d):
    """Truncation toward zero; NaN and out of range give the indefinite value."""
    if math.isnan(d) or not (-2**63 <= d < 2**63):
        return I64_MIN
    return int(d)


def trunc32(d):
    if math.isnan(d) or not (-2**31 - 1 < d < 2**31):
        return I32_MIN
    return int(d)


def quot(x, y):
    q = abs(x) // abs(y)
    return q if (x < 0) == (y < 0) else -q


def rem(x, y):
    return x - quot(x, y) * y


def enc(t, v):
    if t == 'd':
        return 'd:%016x' % bits_d(v)
    if t == 'f':
        return 'f:%08x' % bits_f(v)
    if t in 'ib':
        return '%s:%08x' % (t, v & 0xFFFFFFFF)
    if t == 'l':
        return 'l:%016x' % (v & 0xFFFFFFFFFFFFFFFF)
    if t == 's':
        return 's:' + v.encode().hex()
    raise ValueError(t)


def as_double(t, v):
    return float(v) if t in 'il' else v


def as_int64(t, v):
    return trunc64(v) if t == 'd' else v


DOUBLES = [0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, 2.5, -7.5, 7.0, 3.0, 1e-11, 1e-9, 0.99,
           2147483647.0, 2147483648.0, -2147483649.0, 4294967296.5, 1e20, 9.3e18, -9.3e18,
           -9.223372036854775808e18, 1.5e300, 3.14159265, math.nan, math.inf, -math.inf, 64.0, 33.0]
INTS = [0, 1, -1, 2, 7, -7, 31, 32, 33, 64, 255, 256, 2147483647, -2147483648, 1000003]
LONGS = [0, 1, -1, 63, 64, 65, 256 + 3, 2**62, -2**63, 2**63 - 1, 1234567890123, -8, -(2**40) + 5]
VALUES = {'d': DOUBLES, 'i': INTS, 'l': LONGS}


def arith(op, lt, l, rt, r):
    if 'd' in (lt, rt):
        x, y = as_double(lt, l), as_double(rt, r)
        return 'd', {'add': x + y, 'sub': x - y, 'mul': x * y}[op]
    z = {'add': l + r, 'sub': l - r, 'mul': l * r}[op]
    return ('i', w32(z)) if (lt, rt) == ('i', 'i') else ('l', w64(z))


def ieee_div(x, y):
    if y == 0:
        if x == 0 or math.isnan(x):
            return math.nan
        return math.copysign(math.inf, x) * math.copysign(1.0, y)
    return x / y


def division(op, lt, l, rt, r):
    name = {'div': 'DoDiv', 'rem': 'DoRem', 'mod': 'DoMod'}[op]
    zero = 'ERR:%s :: Divide by zero' % name
    if lt != 'd' and rt != 'd':
        if r == 0:
            return zero
        narrow = (lt, rt) == ('i', 'i')
        wrap = w32 if narrow else w64
        z = rem(l, r) if op == 'mod' else quot(l, r)
        return ('i' if narrow else 'l', wrap(z))
    if op == 'div':
        return 'd', ieee_div(as_double(lt, l), as_double(rt, r))
    if rt == 'd':
        if op == 'rem' and trunc32(abs(r)) == 0:
            return zero
        if op == 'mod' and abs(r) < 1e-10:
            return zero
    elif r == 0:
        return zero
    if op == 'mod':
        x, y = as_double(lt, l), as_double(rt, r)
        if math.isinf(x) or math.isnan(x) or math.isnan(y):
            return 'd', math.nan
        return 'd', math.fmod(x, y)
    if lt == 'i':  # (.i, .d): 32-bit quotient
        return 'd', float(w32(quot(l, trunc32(r))))
    q = w64(quot(as_int64(lt, l), as_int64(rt, r)))
    if (lt, rt) == ('d', 'l'):
        return 'l', q
    return 'd', float(q)


def bitwise(op, lt, l, rt, r):
    f = {'and': lambda a, b: a & b, 'or': lambda a, b: a | b, 'xor': lambda a, b: a ^ b}[op]
    z = f(as_int64(lt, l), as_int64(rt, r))
    if 'd' in (lt, rt):
        return 'd', float(w64(z))
    return ('i', w32(z)) if (lt, rt) == ('i', 'i') else ('l', w64(z))


def shift(op, lt, l, rt, r):
    left = op == 'shl'
    clear = op == 'shr.u'
    if lt == 'i' and rt != 'l':
        n = (r if rt == 'i' else trunc64(r)) & 31
        z = w32(l << n) if left else l >> n
        if clear:
            z &= 0x7FFFFFFF
        if rt == 'i':
            return 'i', z
        return 'd', float(z if left else z & 0xFFFFFFFF)
    v = as_int64(lt, l)
    n = as_int64(rt, r) & 0xFF
    if left:
        z = 0 if n >= 64 else w64(v << n)
    else:
        z = (-1 if v < 0 else 0) if n >= 64 else v >> n
        if clear:
            z &= 0x7FFFFFFFFFFFFFFF
    if 'd' in (lt, rt):
        return 'd', float(z if left else z & 0xFFFFFFFFFFFFFFFF)
    return 'l', z


def row(out, op, lt, l, rt, r, result):
    if isinstance(result, str):
        res = result
    else:
        res = enc(*result)
    out.append('%s\t%s\t%s\t->\t%s' % (op, enc(lt, l), enc(rt, r), res))


REAL_PREFIX = re.compile(r'[ \t\n\v\f\r]*([+-]?)((?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan)', re.I)
INT_PREFIX = re.compile(r'[ \t\n\v\f\r]*([+-]?\d+)')


def real_prefix(text):
    m = REAL_PREFIX.match(text)
    if not m:
        return 0.0
    return float(m.group(1) + m.group(2))


def int_prefix(text):
    m = INT_PREFIX.match(text)
    if not m:
        return 0
    return max(I32_MIN, min(2**31 - 1, int(m.group(1))))


TEXTS = ['12abc', 'abc', '3000000000', '-3000000000', '  -42', '+7', '0x10', '1e3', '1e', '.5', '-.5e-1x',
         '.', '-', 'inf', '-Infinity', 'nan', 'NaN', 'infinit', '1e400', '-1e400', '1e-400', '2.5e+2z', '007',
         '\t\n 8', '--5', '+-5', 'true', '']


def conv_rows(out):
    for d in DOUBLES:
        out.append('conv\ti\t%s\t->\t%s' % (enc('d', d), enc('i', trunc32(d))))
        out.append('conv\tl\t%s\t->\t%s' % (enc('d', d), enc('l', trunc64(d))))
        out.append('conv\tf\t%s\t->\t%s' % (enc('d', d), enc('f', to_float(d))))
        out.append('conv\tb\t%s\t->\t%s' % (enc('d', d), enc('b', 1 if d > 0.5 else 0)))
        out.append('conv\ts\t%s\t->\t%s' % (enc('d', d), enc('s', '%g' % d)))
    for i in INTS:
        out.append('conv\tf\t%s\t->\t%s' % (enc('i', i), enc('f', to_float(float(i)))))
        out.append('conv\ts\t%s\t->\t%s' % (enc('i', i), enc('s', '%d' % i)))
    for l in LONGS:
        out.append('conv\tf\t%s\t->\t%s' % (enc('l', l), enc('f', to_float(float(l)))))
        out.append('conv\td\t%s\t->\t%s' % (enc('l', l), enc('d', float(l))))
        out.append('conv\ti\t%s\t->\t%s' % (enc('l', l), enc('i', w32(l))))
        out.append('conv\ts\t%s\t->\t%s' % (enc('l', l), enc('s', '%d' % l)))
    for t in TEXTS:
        out.append('conv\td\t%s\t->\t%s' % (enc('s', t), enc('d', real_prefix(t))))
        out.append('conv\ti\t%s\t->\t%s' % (enc('s', t), enc('i', int_prefix(t))))
        out.append('conv\tl\t%s\t->\t%s' % (enc('s', t), enc('l', int_prefix(t))))
        out.append('conv\tb\t%s\t->\t%s' % (enc('s', t), enc('b', 1 if t == 'true' else 0)))


def main():
    out = []
    pairs = [(a, b) for a in 'dil' for b in 'dil']
    for lt, rt in pairs:
        for l in VALUES[lt]:
            for r in VALUES[rt]:
                for op in ('add', 'sub', 'mul'):
                    row(out, op, lt, l, rt, r, arith(op, lt, l, rt, r))
                for op in ('div', 'rem', 'mod'):
                    row(out, op, lt, l, rt, r, division(op, lt, l, rt, r))
                for op in ('and', 'or', 'xor'):
                    row(out, op, lt, l, rt, r, bitwise(op, lt, l, rt, r))
                for op in ('shl', 'shr', 'shr.u'):
                    row(out, op, lt, l, rt, r, shift(op, lt, l, rt, r))
    conv_rows(out)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
