local function fill(a, n, seed)
  local x = seed
  for i = 0, n - 1 do
    x = (x * 1103 + 12345) % 1000003
    a[i] = x
  end
end

-- Heap sort: the first half of the passes builds the heap, the rest takes the largest element off it.
local function heapsort(a, n)
  local start = math.floor(n / 2) - 1
  local stop = n - 1
  while stop > 0 do
    local root
    if start >= 0 then
      root = start
      start = start - 1
    else
      a[0], a[stop] = a[stop], a[0]
      stop = stop - 1
      root = 0
    end
    local child = 2 * root + 1
    while child <= stop do
      if child < stop then
        if a[child] < a[child + 1] then
          child = child + 1
        end
      end
      if a[root] >= a[child] then
        break
      end
      a[root], a[child] = a[child], a[root]
      root = child
      child = 2 * root + 1
    end
  end
end

local a = {}
local n = 60000
local check = 0
local unordered = 0
for r = 1, 16 do
  fill(a, n, r)
  heapsort(a, n)
  for i = 1, n - 1 do
    if a[i - 1] > a[i] then
      unordered = unordered + 1
    end
  end
  check = (check * 31 + a[0] + a[math.floor(n / 3)] + a[n - 1]) % 1000003
end
print(tostring(check) .. " " .. tostring(unordered) .. " " .. tostring(a[0]) .. " " .. tostring(a[n - 1]))
