-- Global variables and a built-in variable read through a function,
-- 10,000,000 times.
local function room_speed() return 60 end
score = 0
frames = 0
while frames < 10000000 do
  score = score + room_speed()
  frames = frames + 1
end
print(score)
