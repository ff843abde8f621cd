-- The sprite game's twin: the same sprites, start positions, speeds, edge
-- turns and animation as the runner's benchmark game, one table per sprite
-- and one love.graphics.draw of a quad per sprite (LÖVE batches them).
-- Arguments: POSITIONS_FILE WARM TIMED [SHOT_FILE] [hidden]
local HALF, W, H = 16, 1024, 768
local COLOURS = { {0xE0, 0x40, 0x20}, {0x20, 0xC0, 0x40}, {0x20, 0x60, 0xE0}, {0xE0, 0xD0, 0x20} }

local sprites, image, quads = {}, nil, {}
local warm, timed, shot, visible
local frame, t0 = 0, nil

function love.load(args)
  local file = args[1]
  warm, timed, shot = tonumber(args[2]), tonumber(args[3]), args[4]
  visible = args[5] ~= "hidden"
  for line in io.lines(file) do
    local x, y = line:match("(%-?%d+) (%-?%d+)")
    if x then
      x, y = tonumber(x), tonumber(y)
      sprites[#sprites + 1] = { x = x, y = y, hs = (x % 7) - 3 + 0.5, vs = (y % 5) - 2 + 0.25, f = 0 }
    end
  end
  local data = love.image.newImageData(128, 32)
  for i = 0, 3 do
    local c = COLOURS[i + 1]
    data:mapPixel(function() return c[1] / 255, c[2] / 255, c[3] / 255, 1 end, i * 32, 0, 32, 32)
  end
  image = love.graphics.newImage(data)
  image:setFilter("nearest", "nearest")
  for i = 0, 3 do quads[i] = love.graphics.newQuad(i * 32, 0, 32, 32, 128, 32) end
  love.graphics.setBackgroundColor(0, 0, 0)
end

function love.update()
  frame = frame + 1
  for i = 1, #sprites do
    local s = sprites[i]
    if s.x < HALF then s.hs = math.abs(s.hs) end
    if s.x > W - HALF then s.hs = -math.abs(s.hs) end
    if s.y < HALF then s.vs = math.abs(s.vs) end
    if s.y > H - HALF then s.vs = -math.abs(s.vs) end
    s.x = s.x + s.hs
    s.y = s.y + s.vs
    s.f = s.f + 0.25
  end
  if frame == warm then
    t0 = love.timer.getTime()
  elseif frame == warm + timed then
    print("T0 0")
    print(string.format("T1 %.3f", (love.timer.getTime() - t0) * 1000))
    print("frames " .. frame)
  end
end

function love.draw()
  if visible then
    for i = 1, #sprites do
      local s = sprites[i]
      love.graphics.draw(image, quads[math.floor(s.f) % 4], s.x - HALF, s.y - HALF)
    end
  end
  if frame == warm + timed then
    if shot then
      love.graphics.captureScreenshot(function(data)
        local f = io.open(shot, "wb")
        f:write(data:encode("png"):getString())
        f:close()
        love.event.quit()
      end)
    else
      love.event.quit()
    end
  end
end
