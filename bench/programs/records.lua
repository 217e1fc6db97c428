local p = {}
for i = 0, 99 do
  p[i] = { x = i, y = 100 - i, vx = math.fmod(i, 7) - 3, vy = math.fmod(i, 5) - 2 }
end
local function pmod(a, b) return math.fmod(a, b) end
for step = 1, 20000 do
  for i = 0, 99 do
    local q = p[i]
    q.x = pmod(q.x + q.vx, 10007)
    q.y = pmod(q.y + q.vy, 10009)
  end
end
local check = 0
for k = 0, 99 do
  check = pmod(check * 31 + p[k].x + p[k].y, 1000003)
end
print(string.format("%d", check))
