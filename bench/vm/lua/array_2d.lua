-- A 100 x 100 grid of nested tables filled with row + column once, then
-- summed 3,500 times.
local a = {}
for i = 0, 99 do
  local row = {}
  for j = 0, 99 do row[j] = i + j end
  a[i] = row
end
local sum = 0.0
local r = 0
while r < 3500 do
  local i = 0
  while i < 100 do
    local j = 0
    while j < 100 do
      sum = sum + a[i][j]
      j = j + 1
    end
    i = i + 1
  end
  r = r + 1
end
print(sum)
