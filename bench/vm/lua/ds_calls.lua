-- A list and a map as tables behind plain functions, 4,000,000 rounds of
-- add, set and two finds.
local function ds_list_add(l, v) l[#l + 1] = v end
local function ds_map_set(m, k, v) m[k] = v end
local function ds_list_find_value(l, i) return l[i + 1] end
local function ds_map_find_value(m, k) return m[k] end
local list, map = {}, {}
local sum, i, k = 0.0, 0.0, 0.0
while i < 4000000 do
  ds_list_add(list, i)
  ds_map_set(map, k, i)
  sum = sum + ds_list_find_value(list, i) + ds_map_find_value(map, k)
  k = k + 1
  if not (k < 100) then k = 0.0 end
  i = i + 1
end
print(sum)
