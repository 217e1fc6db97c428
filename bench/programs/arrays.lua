local n = 200000
local a = {}
local x = 12345
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  a[i] = x
end
local gap = math.floor(n / 2)
while gap > 0 do
  for i = gap, n - 1 do
    local v = a[i]
    local j = i
    while j >= gap and a[j - gap] > v do
      a[j] = a[j - gap]
      j = j - gap
    end
    a[j] = v
  end
  gap = math.floor(gap / 2)
end
local sum = 0
for i = 0, n - 1 do
  sum = (sum + a[i]) % 1000000007
end
print(tostring(sum) .. " " .. tostring(a[0]) .. " " .. tostring(a[math.floor(n / 2)]) .. " " .. tostring(a[n - 1]))
