-- Lua has no host class here: the accumulator is a table with methods, the closest equivalent.
local Accumulator = {}
Accumulator.__index = Accumulator
function Accumulator.new() return setmetatable({ total = 0 }, Accumulator) end
function Accumulator:add(v) self.total = self.total + v end
function Accumulator:gettotal() return self.total end
local acc = Accumulator.new()
for i = 1, 1000000 do
  acc:add(i % 1000)
end
print(acc:gettotal())
