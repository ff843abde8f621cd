function love.conf(t)
  t.identity = "bench_big"
  t.window.width = 640
  t.window.height = 480
  t.window.vsync = 0
  t.modules.joystick = false
  t.modules.physics = false
end
