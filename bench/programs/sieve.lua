-- The last prime found is returned next to the count (the Pascal text passes it back in a VAR parameter).
local function countprimes(n)
  local composite = {}
  for i = 0, n do
    composite[i] = false
  end
  local i = 2
  while i * i <= n do
    if not composite[i] then
      local j = i * i
      while j <= n do
        composite[j] = true
        j = j + i
      end
    end
    i = i + 1
  end
  local count, last = 0, 0
  for k = 2, n do
    if not composite[k] then
      count = count + 1
      last = k
    end
  end
  return count, last
end

local total, last = 0, 0
for r = 1, 10 do
  local count
  count, last = countprimes(1000000 + r * 1000)
  total = total + count
end
print(tostring(total) .. " " .. tostring(last))
