local s = 0
for i = 1, 3000 do
  for j = 1, 1000 do
    s = (s + i * j % 7 + math.floor(j / 3)) % 1000003
  end
end
print(s)
