local s = ""
local total = 0
for i = 1, 300000 do
  local t = "item" .. tostring(i)
  total = total + #t
  s = s .. string.sub(t, 5, 6)
  if #s > 200 then
    s = string.sub(s, 101, 200)
  end
end
print(tostring(total) .. " " .. tostring(#s) .. " " .. string.sub(s, 1, 10))
