-- A script error is a Lua error caught by pcall; level 0 keeps the message free of a position.
local function check(i)
  if i % 3 == 0 then
    error("bad " .. tostring(i), 0)
  end
end

local passed, caught, chars = 0, 0, 0
for i = 1, 3000000 do
  local ok, message = pcall(check, i)
  if ok then
    passed = passed + 1
  else
    caught = caught + 1
    chars = chars + #message
  end
end
print(tostring(passed) .. " " .. tostring(caught) .. " " .. tostring(chars))
