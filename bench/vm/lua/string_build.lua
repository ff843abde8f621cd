-- A text grown one piece at a time.
local s = ""
local i = 0
while i < 72000 do
  s = s .. "ab"
  i = i + 1
end
print(#s)
