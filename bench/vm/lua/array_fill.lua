-- Fills an array of 30000 elements, then sums it, 700 times.
local a = {}
local sum = 0.0
local r = 0
while r < 700 do
  local i = 0
  while i < 30000 do
    a[i] = i * 2
    i = i + 1
  end
  i = 0
  while i < 30000 do
    sum = sum + a[i]
    i = i + 1
  end
  r = r + 1
end
print(sum)
