-- Two instances as tables, 10,000,000 steps: self.x += self.hspeed, a
-- counter of self, and a total of other summing it.
local self = {x = 0, hspeed = 0.5, count = 0}
local other = {total = 0}
local i = 0
while i < 10000000 do
  self.x = self.x + self.hspeed
  self.count = self.count + 1
  other.total = other.total + self.count
  i = i + 1
end
print(other.total + self.x)
