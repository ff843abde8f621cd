-- A function of three arguments returning a value, 16,000,000 calls.
local function add3(a, b, c) return a + b * c end
local sum = 0.0
local i = 0.0
while i < 16000000 do
  sum = add3(sum, i, 0.5)
  i = i + 1
end
print(sum)
