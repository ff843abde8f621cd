-- 1,000 instances as tables, each doing one assignment (v = v + 1) per
-- round, 20,000 rounds; then the sum of every v.
local many = {}
for n = 1, 1000 do many[n] = {} end
for _, inst in ipairs(many) do inst.v = 0 end
local r = 0
while r < 20000 do
  for _, inst in ipairs(many) do inst.v = inst.v + 1 end
  r = r + 1
end
local total = 0
for _, inst in ipairs(many) do total = total + inst.v end
print(total)
