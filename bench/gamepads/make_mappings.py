"""Writes a text of 5,000 distinct Linux mapping lines (seeded) for the
mapping parser benchmark."""
import random
import sys

KEYS = ("a b x y leftshoulder rightshoulder lefttrigger righttrigger guide start leftstick rightstick "
        "dpup dpdown dpleft dpright leftx lefty rightx righty back").split()
r = random.Random(5000)
lines = ["# generated mappings"]
for n in range(5000):
    guid = "03000000%08x%08x%08x" % (n, r.getrandbits(32), r.getrandbits(32))
    fields = [guid, "Generated pad %d" % n]
    for key in KEYS:
        kind = r.randrange(3)
        fields.append("%s:%s" % (key, "a%d" % r.randrange(8) if kind == 0 else "b%d" % r.randrange(32)
                                  if kind == 1 else "h0.%d" % (1 << r.randrange(4))))
    fields.append("platform:Linux")
    lines.append(",".join(fields) + ",")
with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
