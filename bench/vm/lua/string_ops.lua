-- String built-ins as plain functions, 3,000,000 rounds on a 30-character
-- text with k cycling 1..20.
local function string_length(s) return #s end
local function string_char_at(s, i) return string.sub(s, i, i) end
local function string_copy(s, i, n) return string.sub(s, i, i + n - 1) end
local ord = string.byte
local s = "the quick brown fox jumps over"
local n, i, k = 0, 0, 1
while i < 3000000 do
  n = n + string_length(s) + ord(string_char_at(s, k)) + string_length(string_copy(s, k, 5))
  k = k + 1
  if not (k <= 20) then k = 1 end
  i = i + 1
end
print(n)
