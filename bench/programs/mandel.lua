-- Mandelbrot set on a grid: float arithmetic and comparisons in the inner loop. The grid points are
-- multiples of 1/256, exact in every precision, and on this grid no escape count depends on whether the
-- expressions are evaluated in double or in extended precision, so the counts are the same in every engine.
local function escape(cr, ci, maxiter)
  local zr, zi, zr2, zi2 = 0.0, 0.0, 0.0, 0.0
  local i = 0
  while i < maxiter and zr2 + zi2 <= 4.0 do
    zi = 2.0 * zr * zi + ci
    zr = zr2 - zi2 + cr
    zr2 = zr * zr
    zi2 = zi * zi
    i = i + 1
  end
  return i
end

local w, h = 1024, 768
local inside, total = 0, 0
for y = 0, h - 1 do
  local ci = (y - math.floor(h / 2)) / 256.0
  for x = 0, w - 1 do
    local cr = (x - math.floor(w * 3 / 4)) / 256.0
    local n = escape(cr, ci, 300)
    total = total + n
    if n == 300 then
      inside = inside + 1
    end
  end
end
print(tostring(inside) .. " " .. tostring(total))
