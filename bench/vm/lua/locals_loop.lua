-- Sum of i * 0.5 over 0 <= i < n, in local variables.
local n = 60000000
local sum = 0.0
local i = 0.0
while i < n do
  sum = sum + i * 0.5
  i = i + 1
end
print(sum)
