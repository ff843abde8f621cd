-- The start-up benchmark's twin: every image and sound of the folder given as
-- its arguments (a folder, then file names) loaded in love.load, one frame
-- drawn, then quit.
local images, sounds, frame = {}, {}, 0

function love.load(args)
  local folder = args[1]
  for i = 2, #args do
    local name = args[i]
    local path = folder .. "/" .. name
    local f = io.open(path, "rb")
    local bytes = f:read("*a")
    f:close()
    local data = love.filesystem.newFileData(bytes, name)
    if name:match("%.png$") then
      images[#images + 1] = love.graphics.newImage(data)
    elseif name:match("%.wav$") then
      sounds[#sounds + 1] = love.audio.newSource(love.sound.newSoundData(data), "static")
    end
  end
end

function love.draw()
  love.graphics.draw(images[1], 0, 0)
  frame = frame + 1
end

function love.update()
  if frame >= 1 then love.event.quit() end
end
