-- Counts n down from 40,000,000; each step computes (n * 3 + 7) and (n * 0.5 - 1.25) and drops them.
local n = 40000000
repeat
  local a = n * 3 + 7
  local b = n * 0.5 - 1.25
  n = n - 1
until n == 0
print(n)
