-- Lua has no VAR parameters: each procedure returns the values it changes, and the caller assigns them.
local function swap(a, b)
  return b, a
end

local function step(x, y, d)
  x = (x * 31 + d) % 65521
  y = (y + x) % 65519
  return x, y
end

local function minmax(lo, hi, v)
  if v < lo then
    lo = v
  end
  if v > hi then
    hi = v
  end
  return lo, hi
end

local function run(n)
  local x, y, lo, hi, swaps = 1, 2, 65536, -1, 0
  for i = 1, n do
    x, y = step(x, y, i % 100)
    if x > y then
      x, y = swap(x, y)
      swaps = swaps + 1
    end
    lo, hi = minmax(lo, hi, x)
  end
  print(tostring(x) .. " " .. tostring(y) .. " " .. tostring(lo) .. " " .. tostring(hi) .. " " .. tostring(swaps))
end

run(8000000)
